// The pre-scaler end to end: lumacam with a 1280 x 720 NV12 video pre-scaled from the 1920 x 1080
// mode and the display showing it. The dumped video frame and the display's snapshot show the
// whole chart, its left edge at x = 128 (the chart starts at a tenth of the scene); after the ROI
// event's crop (100, 100) the same 1280 x 720 image shows the chart's edge at x = 100, and the
// board recorded no disagreement with the pre-scaled image. On a 1920 x 1080 video the event's
// 1280 x 720 is recorded against the channel and the buffers refused; on two cameras a line length
// that never comes is waited out without holding up the other camera's buffers, and a stop ends
// that wait at once. On two cameras of one mode an event writes both banks and closes the HW 3A
// for two frames; on two modes the event is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lumacam_e2e.h"
#include "test_build.h"
#include "test_env.h"
#include "test_png.h"
#include "test_text.h"

namespace {

namespace fs = std::filesystem;

constexpr u32 k_w = 1280, k_h = 720;
constexpr double k_row = 0.41;  // inside the chart's second row of patches, with and without the crop

// A board file with its record bounded: a short record writes and reads back fast in the
// sanitizer builds (these runs need only the last few hundred frames of it). Its lens draws straight
// lines straight: the crop is judged by where the chart's border column lies.
std::string Small_Record(const std::string &file)
{
    std::string board = Read_File(Board_File(file));
    const std::string isp = "\"isp\": {}";
    const size_t at = board.find(isp);
    EXPECT_NE(at, std::string::npos) << board;
    if (at != std::string::npos) board.insert(at + isp.size(), ", \"record\": {\"keep\": 600}");
    const std::string motor = "\"motor\": \"dw9714\"";
    const size_t port = board.find(motor);
    EXPECT_NE(port, std::string::npos) << board;
    if (port != std::string::npos) board.insert(port + motor.size(), ", \"impairments\": {\"distortion\": 0}");
    return board;
}

// The first column of a row whose luma falls below 60 % of the surround's (the columns at the left
// edge): the chart's dark border. luma(x) gives the row's values.
template <typename F>
int Chart_Left(F luma)
{
    double surround = 0;
    for (u32 x = 0; x < 16; ++x) surround += luma(x) / 16.0;
    for (u32 x = 16; x < k_w; ++x)
        if (luma(x) < 0.6 * surround) return static_cast<int>(x);
    return -1;
}

int Dump_Left(const std::string &data)
{
    const size_t row = static_cast<size_t>(k_row * k_h) * k_w;
    return Chart_Left([&](u32 x) { return static_cast<double>(static_cast<u8>(data[row + x])); });
}

int Png_Left(const png_rgb &png)
{
    const size_t row = static_cast<size_t>(k_row * png.height) * png.width * 3;
    return Chart_Left([&](u32 x) { return static_cast<double>(png.rgb[row + 3 * x + 1]); });
}

// The run's dumps of the video, by the board's frame number stamped in their first bytes.
std::map<u32, std::string> Video_Dumps(const fs::path &mnt)
{
    std::map<u32, std::string> out;
    const std::string prefix = "nv12_1280_720_id_0_1_";
    if (!fs::exists(mnt)) return out;
    for (const auto &e : fs::directory_iterator(mnt)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        const std::string data = Read_File(e.path());
        u32 frame = 0;
        if (data.size() >= 4) memcpy(&frame, data.data(), 4);
        out[frame] = data;
    }
    return out;
}

// The ISP group's INFO lines (the set-up's line length and leverage) with the rest at the default.
const std::string k_logIspInfo = "log:levelMask=3333333343333,ispMask=0xFFFFFFFFFFFFF\n";

// The frame line LSC prints at INFO (with the ISP group's INFO lines) for each frame of camera 0.
const std::string k_camera0Frame = "ISP_LSC20_Execute(230): CID:0,FrameN:";

TEST(PrescaleE2e, TheVideoAndTheDisplayShowThePreScaledImageAndTheRoiCrop)
{
    // The sensor node gives the preview the mode's size when no mode has the requested one: the
    // pre-scaled size comes from the pscWidth/pscHeight keys.
    const std::string setup =
        k_logIspInfo + "display:plane0=y,width=1280,height=720,ctrl_id=1,crtc_id=2,plane_id=31,format=NV12\n"
        "set:camid=0,fps=30,pWidth=1280,pHeight=720,pscWidth=1280,pscHeight=720,vWidth=1280,vHeight=720,vFmt=NV12\n"
        "start\n";
    fs::path dir;
    bool before = false;
    // The display's snapshot before the event: one written after the first dump.
    auto keep_snapshot = [&] {
        const fs::path png = dir / "simroot" / "display" / "last.png";
        const std::map<u32, std::string> dumps = Video_Dumps(dir / "simroot" / "mnt");
        if (dumps.empty() || !fs::exists(png)) return false;
        std::error_code ec;
        fs::path newest;
        for (const auto &e : fs::directory_iterator(dir / "simroot" / "mnt"))
            if (newest.empty() || fs::last_write_time(e.path(), ec) > fs::last_write_time(newest, ec)) newest = e.path();
        if (fs::last_write_time(png, ec) <= fs::last_write_time(newest, ec)) return false;
        // A snapshot being written reads short: the next look takes it again.
        fs::copy_file(png, dir / "before.png", fs::copy_options::overwrite_existing, ec);
        before = !ec && Read_Png_Rgb(dir / "before.png").error.empty();
        return before;
    };
    // Counted in camera 0's frames, so a slow build waits as many frames as a fast one: the first
    // dump once a second of frames has settled the exposure, the four after the update once more
    // frames than the pipeline holds buffers have started after it (the last of them shows the
    // crop however late the buffers come back), the stop once the display has been given half a
    // second of cropped frames after them.
    const std::vector<command_stage> stages = {
        {"", setup},
        {k_camera0Frame, "dump:camid=0,num=1,period=0\n", 30},
        {"Dumped image: /mnt/nv12_1280_720", "evt:camid=0,id=32703,dirt=0,data=8\n", 1, keep_snapshot},
        {"Update PSC all regs for Context:0. pscOutSize:1280 x  720", ""},
        {k_camera0Frame, "dump:camid=0,num=4,period=0\n", 15},
        {"Dumped image: /mnt/nv12_1280_720", "", 4},
        {k_camera0Frame, "stop\nexit\n", 15},
    };
    lumacam_run run{.boardJson = Small_Record("default.json"),
                    .timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 280),
                    .stages = stages};
    // The gate needs the folder before the run starts: Run_Lumacam_In_Test names it the same way.
    static int count = 0;
    dir = fs::path(Test_Env_Dir()) / ("prescale" + std::to_string(++count));
    run.dir = dir;
    run_result r = Run_Lumacam_Process(run);
    ASSERT_EQ(r.error, "") << r.out.substr(0, 4000);
    EXPECT_EQ(r.status, 0) << r.out.substr(0, 4000);
    EXPECT_EQ(r.out.find("Sanitizer"), std::string::npos);
    EXPECT_EQ(r.out.find("runtime error"), std::string::npos);
    ASSERT_TRUE(before);

    const std::map<u32, std::string> dumps = Video_Dumps(r.root / "mnt");
    ASSERT_GE(dumps.size(), 2u);
    for (const auto &d : dumps) ASSERT_EQ(d.second.size(), static_cast<size_t>(k_w) * k_h * 3 / 2);
    EXPECT_NEAR(Dump_Left(dumps.begin()->second), 128, 1);
    EXPECT_NEAR(Dump_Left(dumps.rbegin()->second), 100, 1) << "frame " << dumps.rbegin()->first;
    const png_rgb first = Read_Png_Rgb(dir / "before.png"), last = Read_Png_Rgb(r.root / "display" / "last.png");
    ASSERT_EQ(first.error, "");
    ASSERT_EQ(last.error, "");
    ASSERT_EQ(first.width, k_w);
    ASSERT_EQ(last.width, k_w);
    EXPECT_NEAR(Png_Left(first), 128, 1);
    EXPECT_NEAR(Png_Left(last), 100, 1);

    // The board took the pre-scaled 1280 x 720 image every frame and refused no output.
    ASSERT_NE(r.journal, nullptr);
    const cJSON *cam = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(r.journal.get(), "engine"), 0);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(cam, "outputsRefused")->valuedouble, 0.0);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(cam, "prescaleFaults")), 0);
    const cJSON *rows = cJSON_GetObjectItemCaseSensitive(cam, "prescale");
    ASSERT_GT(cJSON_GetArraySize(rows), 0);
    bool cropped = false;
    const cJSON *row = nullptr;
    cJSON_ArrayForEach(row, rows) {
        EXPECT_EQ(cJSON_GetArrayItem(row, 2)->valuedouble, 1.0);  // on
        EXPECT_EQ(cJSON_GetArrayItem(row, 7)->valuedouble, 1280.0);
        EXPECT_EQ(cJSON_GetArrayItem(row, 8)->valuedouble, 720.0);
        cropped = cropped || cJSON_GetArrayItem(row, 5)->valuedouble == 50.0;
    }
    EXPECT_TRUE(cropped);
    EXPECT_EQ(Count_Of(r.out, " refused: "), 0u);
}

std::vector<const cJSON *> Items(const cJSON *array)
{
    std::vector<const cJSON *> out;
    const cJSON *it = nullptr;
    cJSON_ArrayForEach(it, array) out.push_back(it);
    return out;
}

double Num(const cJSON *o, const char *key) { return cJSON_GetObjectItemCaseSensitive(o, key)->valuedouble; }

TEST(PrescaleE2e, ASmallerPreScaledImageIsRecordedAgainstTheFullSizeChannel)
{
    const std::string setup = k_logIspInfo +
                              "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1920,vHeight=1080,vFmt=NV12\nstart\n";
    const run_result r = Run_Lumacam_In_Test(
        "prescale_full", {.boardJson = Small_Record("default.json"),
                          .timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 280),
                          // The event once the stream is past its first frames (where the set-up would
                          // take the mode's line length unmeasured), the stop a few frames after the
                          // refusal, where a report repeated every frame would show.
                          .stages = {{"", setup},
                                     {", Sensor Node Done!", ""},
                                     {k_camera0Frame, "evt:camid=0,id=32703,dirt=0,data=7\n", 5},
                                     {"refused: pre-scaled image", ""},
                                     {k_camera0Frame, "stop\nexit\n", 5}}});
    ASSERT_EQ(r.error, "") << r.out.substr(0, 4000);
    // Written at once from the measured line length 2560: output htotal 3840, leverage 2558.
    EXPECT_NE(r.out.find("Update PSC all regs for Context:0. pscOutSize:1280 x  720"), std::string::npos);
    EXPECT_NE(r.out.find("OCT_OUT_HTOTAL :3840"), std::string::npos);
    EXPECT_NE(r.out.find("PSC_OCT_LEVERAGE_CNT :2558"), std::string::npos);
    const std::string why = "pre-scaled image 1280x720 against the channel's 1920x1080";
    EXPECT_EQ(Count_Of(r.out, "refused: " + why), 1u);  // once on standard error, every frame in the record
    ASSERT_NE(r.journal, nullptr);
    const cJSON *cam = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(r.journal.get(), "engine"), 0);
    ASSERT_NE(cam, nullptr);
    EXPECT_GE(Num(cam, "outputsRefused"), 1.0);
    bool recorded = false;
    for (const cJSON *o : Items(cJSON_GetObjectItemCaseSensitive(cam, "outputs")))
        for (const cJSON *m : Items(cJSON_GetObjectItemCaseSensitive(o, "mismatches")))
            recorded = recorded || std::string(m->valuestring) == why;
    EXPECT_TRUE(recorded);
}

// VIN's region of interest while a 1920 x 1080 video streams: preset 1 crops the 1920 x 1080 window
// to 1280 x 720, preset 0 brings the whole window back. The output scaler takes each new size in
// the frame the window changes, so the video keeps coming at its own size: at most a frame at each
// change meets the scaler of the other size (before, every frame after the first event was
// refused, beyond the 1280 x 720 window, until the camera stopped), and the last frames are scaled
// from the whole window again.
namespace {

// Whether the frame-rate lines printed so far reached frame n; with `text`, n frames after the
// last line before the text's first showing (false while it has not shown).
std::function<bool(const std::string &)> At_Frame(u32 n, const std::string &text = "")
{
    return [n, text](const std::string &out) {
        size_t at = 0;
        if (!text.empty() && (at = out.find(text)) == std::string::npos) return false;
        const std::vector<u32> before = Fps_Frames(out.substr(0, at)), after = Fps_Frames(out, at);
        return !after.empty() && after.back() >= (before.empty() ? 0u : before.back()) + n;
    };
}

}  // namespace

TEST(PrescaleE2e, ARegionOfInterestWhileStreamingKeepsTheVideoComing)
{
    const std::string setup = "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1920,vHeight=1080,vFmt=NV12\nstart\n";
    const std::string k_cropped = "VIN crop size set as:(0, 0, 1279, 719)";
    const run_result r = Run_Lumacam_In_Test(
        "roi_stream", {.boardJson = Small_Record("default.json"),
                       .timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 280),
                       // Each step once the stream has reached a frame, not after a count of
                       // frame-rate lines: a sanitized build on a loaded host shows a few frames a
                       // line, and the frames rendered are what is judged.
                       .stages = {{"", setup},
                                  {"", "evt:camid=0,id=33517,dirt=0,data=1\n", 1, {}, At_Frame(10)},
                                  {"", "evt:camid=0,id=33517,dirt=0,data=0\n", 1, {}, At_Frame(20, k_cropped)},
                                  {"", "stop\nexit\n", 1, {}, At_Frame(45, k_cropped)}}});
    ASSERT_EQ(r.error, "") << r.out.substr(0, 4000);
    // A sanitized build on a loaded host can hold the stream two seconds while the window changes;
    // the stall watch says so (the stop may come before its pass sees the frames again: that the
    // stream came back is the last output's check below).
    ASSERT_TRUE(r.status == 0 || (!k_realTimeBuild && Ended_Only_Stalled(r, false))) << r.out.substr(0, 4000);
    EXPECT_NE(r.out.find(k_cropped), std::string::npos);
    ASSERT_NE(r.journal, nullptr);
    const cJSON *cam = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(r.journal.get(), "engine"), 0);
    ASSERT_NE(cam, nullptr);
    EXPECT_LE(Num(cam, "outputsRefused"), 2.0);
    EXPECT_GE(Num(cam, "outputsRendered"), k_realTimeBuild ? 40.0 : 20.0);  // fewer frames under a sanitizer
    // The port's last frame: scaled, from the whole 1920 x 1080 window, nothing against it.
    bool seen = false;
    for (const cJSON *o : Items(cJSON_GetObjectItemCaseSensitive(cam, "outputs"))) {
        if (Num(o, "width") != 1920) continue;
        seen = true;
        EXPECT_EQ(Num(o, "inWidth"), 1920);
        EXPECT_EQ(Num(o, "inHeight"), 1080);
        EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(o, "mismatches")), 0);
    }
    EXPECT_TRUE(seen);
}

// The two-sensor board with its sections replaced: "faults" and "isp" take the texts given.
std::string Two_Sensor_Board(const std::string &faults, const std::string &isp)
{
    std::string board = Read_File(Board_File("two-imx415.json"));
    for (const auto &[key, with] : {std::pair<std::string, std::string>{"\"faults\": {}", faults}, {"\"isp\": {}", isp}}) {
        const size_t at = board.find(key);
        EXPECT_NE(at, std::string::npos) << key;
        if (at != std::string::npos) board.replace(at, key.size(), with);
    }
    return board;
}

const std::string k_twoFullHd = "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1920,vHeight=1080,vFmt=NV12\n"
                                "set:camid=1,fps=30,pWidth=1920,pHeight=1080,vWidth=1920,vHeight=1080,vFmt=NV12\n";

TEST(PrescaleE2e, ALineLengthThatNeverComesIsWaitedOutWhileTheOtherCameraRuns)
{
    // Two seconds of reads against the other camera's frame rate: a real-time property, judged in
    // the plain build only (a sanitizer build takes half a minute for the reads and seconds a frame).
    if (!k_realTimeBuild) GTEST_SKIP() << "a real-time rate: plain build only";
    const std::string board = Two_Sensor_Board("\"faults\": {\"htotalZero\": true}", "\"isp\": {}");
    const std::string setup = k_twoFullHd + "start\n";
    const run_result r = Run_Lumacam_In_Test(
        "prescale_wait", {.boardJson = board,
                          .timeout = std::chrono::seconds(120),
                          .stages = {{"", setup},
                                     {"camera 1 started", "sleep:time=1\nevt:camid=0,id=32703,dirt=0,data=7\n"},
                                     {"Get Htotal timeout, 2492", "sleep:time=1\nstop\nexit\n"}}});
    ASSERT_EQ(r.error, "") << r.out.substr(0, 4000);
    // Both cameras' video streams deliver: each camera's frame reads its own bank of the output
    // conversion (camera 1's once went unwritten and the run ended with -38).
    EXPECT_EQ(r.status, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    EXPECT_EQ(r.out.find("output not programmed"), std::string::npos);
    for (const char *cam : {"ShowFps: Camera[0]", "ShowFps: Camera[1]"})
        EXPECT_NE(r.out.find(cam), std::string::npos) << cam;
    ASSERT_NE(r.journal, nullptr);
    // The 200 reads of the line length (immediate register reads), and camera 1's per-frame buffers
    // applied at their start of line (apply mode 2) between the first and the last of them.
    std::vector<double> reads, camera1;
    for (const cJSON *a : Items(cJSON_GetObjectItemCaseSensitive(r.journal.get(), "applies"))) {
        if (Num(a, "reg") == 0x83C00B40) reads.push_back(Num(a, "atMs"));
        if (Num(a, "camera") == 1 && Num(a, "type") == 5 && Num(a, "applyMode") == 2 && Num(a, "result") == 0)
            camera1.push_back(Num(a, "atMs"));
    }
    ASSERT_GE(reads.size(), 200u);
    const double first = reads[reads.size() - 200], last = reads.back();
    EXPECT_GE(last - first, 199 * 10.0 * 0.9);  // 10 ms apart
    const auto during = std::count_if(camera1.begin(), camera1.end(), [&](double t) { return t > first && t < last; });
    EXPECT_GE(during, 3) << camera1.size() << " per-frame buffers of camera 1 in the run";
}

// Both cameras with their 1920 x 1080 preview alone.
const std::string k_twoPreviews = "set:camid=0,fps=30,pWidth=1920,pHeight=1080\nset:camid=1,fps=30,pWidth=1920,pHeight=1080\n";

// The application's INFO lines too ("camera 1 started"), and the frame line LSC prints at INFO for
// each frame of camera 1.
const std::string k_logAppIspInfo = "log:levelMask=3333333343334,ispMask=0xFFFFFFFFFFFFF\n";
const std::string k_camera1Frame = "ISP_LSC20_Execute(230): CID:1,FrameN:";

// Seconds since midnight of the first log line holding `text` ("YYYY_MM_DD HH:MM:SS.uuuuuu ..."),
// or -1 when there is none.
double Log_Seconds(const std::string &out, const std::string &text)
{
    const size_t at = out.find(text);
    if (at == std::string::npos) return -1;
    const size_t line = out.rfind('\n', at) == std::string::npos ? 0 : out.rfind('\n', at) + 1;
    int h = 0, m = 0;
    double sec = 0;
    if (at - line > 11 && sscanf(out.c_str() + line + 11, "%d:%d:%lf", &h, &m, &sec) == 3) return h * 3600.0 + m * 60.0 + sec;
    return -1;
}

// The immediate reads of the measured line length in the run's record: when each ran.
std::vector<double> Line_Length_Reads(const cJSON *journal)
{
    std::vector<double> out;
    for (const cJSON *a : Items(cJSON_GetObjectItemCaseSensitive(journal, "applies")))
        if (Num(a, "reg") == 0x83C00B40 && Num(a, "applyMode") == 0) out.push_back(Num(a, "atMs"));
    return out;
}

TEST(PrescaleE2e, AStopDuringTheLineLengthWaitEndsItAtOnce)
{
    const std::string board =
        Two_Sensor_Board("\"faults\": {\"htotalZero\": true}", "\"isp\": {}, \"record\": {\"keep\": 8000}");
    // Both cameras past their first frames (a set-up at frame 0 takes the mode's line length and
    // waits for nothing), then the event; the stop goes out two frames of camera 1 into the wait.
    const std::vector<command_stage> stages = {
        {"", k_logAppIspInfo + k_twoPreviews + "start\n"},
        {"camera 1 started", ""},
        {k_camera1Frame, "evt:camid=0,id=32703,dirt=0,data=7\n", 3},
        {"PSC event 0x32703, _PSC_START 0x32700", ""},
        {k_camera1Frame, "stop\n", 2},
        {"camera 1 stopped", "exit\n"},
    };
    const run_result r = Run_Lumacam_In_Test(
        "prescale_wait_stop",
        {.boardJson = board, .timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 400), .stages = stages});
    ASSERT_EQ(r.error, "") << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    EXPECT_EQ(r.status, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    // The set-up gave up without writing a register: no timeout, no bank written.
    EXPECT_EQ(r.out.find("Get Htotal timeout"), std::string::npos);
    EXPECT_EQ(Count_Of(r.out, "Stop PSC Enable !!"), 1u);
    EXPECT_EQ(r.out.find("Update PSC all regs"), std::string::npos);
    ASSERT_NE(r.journal, nullptr);
    const std::vector<double> reads = Line_Length_Reads(r.journal.get());
    EXPECT_GE(reads.size(), 1u);
    EXPECT_LT(reads.size(), 200u);
    // The wait ended with the stop's first step (its flush) and the cameras stopped, well inside the
    // two seconds the full wait takes.
    const double flushing = Log_Seconds(r.out, "camera 0 flushing"), gaveUp = Log_Seconds(r.out, "Stop PSC Enable !!"),
                 stopped = Log_Seconds(r.out, "camera 1 stopped");
    ASSERT_GT(flushing, 0.0);
    ASSERT_GT(gaveUp, 0.0);
    ASSERT_GT(stopped, 0.0);
    EXPECT_GT(gaveUp, flushing);
    if (k_realTimeBuild) {
        EXPECT_LT(gaveUp - flushing, 1.0);
        EXPECT_LT(stopped - flushing, 1.5);
    }
}

// One register access of the record, in order: the buffer's thread, address, value, 1 for a read.
struct reg_access {
    double thread;
    u32 reg, value;
    bool read;
};

// The direct register accesses (one-entry immediate buffers) of the record, in order.
std::vector<reg_access> Direct_Accesses(const cJSON *journal)
{
    std::vector<reg_access> out;
    for (const cJSON *a : Items(cJSON_GetObjectItemCaseSensitive(journal, "applies"))) {
        const cJSON *entries = cJSON_GetObjectItemCaseSensitive(a, "entries");
        if (Num(a, "applyMode") != 0 || cJSON_GetArraySize(entries) != 1) continue;
        const cJSON *e = cJSON_GetArrayItem(entries, 0);
        out.push_back({Num(a, "thread"), static_cast<u32>(cJSON_GetArrayItem(e, 0)->valuedouble),
                       static_cast<u32>(cJSON_GetArrayItem(e, 1)->valuedouble), cJSON_GetArrayItem(e, 2)->valuedouble != 0});
    }
    return out;
}

constexpr u32 k_pscBase = 0x83C00DC0, k_bankSel = 0x83C00050, k_bankLoad = 0x83C00048, k_hw3aWord = 0x83C00008;

bool Psc_Word(u32 reg) { return reg >= k_pscBase && reg < k_pscBase + 50 * 4; }

// The text of the first line from `*from` that holds `key`, from the key on; `*from` moves past it.
// Empty when there is none.
std::string Line_From(const std::string &out, const std::string &key, size_t *from)
{
    const size_t at = out.find(key, *from);
    if (at == std::string::npos) return "";
    const size_t end = out.find('\n', at);
    *from = end == std::string::npos ? out.size() : end;
    return out.substr(at, *from - at);
}

TEST(PrescaleE2e, TwoCamerasTakeTheEventIntoBothBanksWithTheHw3aClosedForTwoFrames)
{
    const std::string board =
        Two_Sensor_Board("\"faults\": {}", "\"isp\": {\"recordEntries\": true}, \"record\": {\"keep\": 6000}");
    const std::string disabled = "CID:1, multi-cam need disable HW 3A before PSC enable.";
    // The stop goes out once the HW 3A is open again, or eight frames of camera 1 after it closed
    // (it should have opened at the second; a sanitized build on a loaded host may deliver a
    // backlog of frames first, so there thirty).
    auto reopenedOrLate = [&disabled](const std::string &out) {
        const size_t at = out.find(disabled);
        return at != std::string::npos &&
               (out.find("Open HW3A", at) != std::string::npos ||
                Count_Of(out.substr(at), k_camera1Frame) >= (k_realTimeBuild ? 8u : 30u));
    };
    // Camera 1 well past its first frames (where the mode's line length would be taken unmeasured)
    // before the event.
    const std::vector<command_stage> stages = {
        {"", k_logAppIspInfo + k_twoPreviews + "start\n"},
        {"camera 1 started", ""},
        {k_camera1Frame, "evt:camid=1,id=32703,dirt=0,data=7\n", 3},
        {disabled, ""},
        {"", "stop\n", 1, {}, reopenedOrLate},
        {"camera 1 stopped", "exit\n"},
    };
    const run_result r = Run_Lumacam_In_Test(
        "prescale_two", {.boardJson = board, .timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 400), .stages = stages});
    ASSERT_EQ(r.error, "") << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    EXPECT_EQ(r.status, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);

    // The lines in order: both banks, the HW 3A word saved and closed, TOP, and two frames of
    // camera 1 later the same word written back.
    size_t at = 0;
    for (const char *line : {"CID:1, FrameN:", "Update PSC all regs for Context:0. pscOutSize:1280 x  720",
                             "Update PSC all regs for Context:1. pscOutSize:1280 x  720"}) {
        const size_t next = r.out.find(line, at);
        ASSERT_NE(next, std::string::npos) << line;
        at = next;
    }
    long frame = -1, saved = -1, sof = -1, reopenedWord = -1;
    ASSERT_EQ(sscanf(Line_From(r.out, "CID:1, FrameN:", &at).c_str(), "CID:1, FrameN: %ld, backup HW3A top_top_reg_08:0x %lx",
                     &frame, &saved),
              2);
    ASSERT_GT(frame, 0);
    EXPECT_NE(saved & 0x207F, 0) << "the saved word has none of the bits the update closes";
    ASSERT_FALSE(Line_From(r.out, disabled, &at).empty());
    // TOP's line comes from the event's thread and the reopening from the interrupt thread two
    // frames on: a slow host may print them in either order.
    size_t top = at;
    ASSERT_FALSE(Line_From(r.out, "Update TOP Regs for PSC(1) update.", &top).empty());
    ASSERT_EQ(sscanf(Line_From(r.out, "CAM 1, SOF ", &at).c_str(), "CAM 1, SOF %ld, Open HW3A (0x %lx", &sof, &reopenedWord), 2)
        << r.out.substr(r.out.size() > 6000 ? r.out.size() - 6000 : 0);
    // Two frames after the one the pipeline reported (later only when it reported its frame late).
    EXPECT_GE(sof, frame + 2);
    EXPECT_EQ(reopenedWord, saved);
    EXPECT_EQ(Count_Of(r.out, "Open HW3A"), 1u);

    // What reached the board from the event's thread: bank 0 selected and opened, the 50 words,
    // the load strobe, the same for bank 1; the HW 3A word read, written with bits 0-6 and 13
    // cleared, and later (from the interrupt thread) written back whole.
    ASSERT_NE(r.journal, nullptr);
    const std::vector<reg_access> all = Direct_Accesses(r.journal.get());
    const auto first = std::find_if(all.begin(), all.end(), [](const reg_access &a) { return !a.read && Psc_Word(a.reg); });
    ASSERT_NE(first, all.end());
    // From the bank selection before the first word on (the thread's earlier events open and
    // close their own brackets).
    std::vector<reg_access> ev;
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (it->thread != first->thread) continue;
        if (it < first && !it->read && it->reg == k_bankSel) ev.clear();
        ev.push_back(*it);
    }
    std::vector<u32> banks[2];
    int bank = -1;
    bool open = false;
    size_t i = 0;
    for (; i < ev.size(); ++i) {
        const reg_access &a = ev[i];
        if (a.read) {
            if (a.reg == k_hw3aWord) break;
            continue;
        }
        if (a.reg == k_bankSel) bank = static_cast<int>(a.value & 3u);
        if (a.reg == k_bankLoad) {
            if (open && (a.value & 2u) != 0 && bank >= 0) {
                EXPECT_EQ(banks[bank].size(), 50u) << "bank " << bank << " loaded early";
            }
            open = (a.value & 1u) != 0;
        }
        if (Psc_Word(a.reg)) {
            ASSERT_TRUE(open) << "a word written with no bank open";
            ASSERT_TRUE(bank == 0 || bank == 1) << bank;
            EXPECT_EQ(a.reg, k_pscBase + 4 * banks[bank].size());
            banks[bank].push_back(a.value);
        }
    }
    ASSERT_EQ(banks[0].size(), 50u);
    EXPECT_EQ(banks[0], banks[1]);
    EXPECT_EQ(banks[0][1], (720u << 16) | 1280u);
    EXPECT_EQ(banks[0][0] & 3u, 3u);
    EXPECT_EQ(banks[0][0] >> 16, 3840u);  // from the measured 2560
    EXPECT_EQ(banks[0][2] >> 16, 2558u);
    ASSERT_LT(i, ev.size()) << "the HW 3A word was not read";
    EXPECT_EQ(ev[i].value, static_cast<u32>(saved));
    ASSERT_LT(i + 1, ev.size());
    EXPECT_EQ(ev[i + 1].reg, k_hw3aWord);
    EXPECT_FALSE(ev[i + 1].read);
    EXPECT_EQ(ev[i + 1].value, static_cast<u32>(saved) & ~0x207Fu);
    size_t reopened = 0;
    for (const reg_access &a : all)
        if (!a.read && a.reg == k_hw3aWord && a.value == static_cast<u32>(saved) && a.thread != first->thread) ++reopened;
    EXPECT_EQ(reopened, 1u);
}

TEST(PrescaleE2e, TwoCamerasOnDifferentModesGetTheWarningAndTheEventRefused)
{
    const std::string board = Two_Sensor_Board("\"faults\": {}", "\"isp\": {}, \"record\": {\"keep\": 6000}");
    const std::string refused = "Multi-cam input size is not same, can open PSC!!";
    const std::vector<command_stage> stages = {
        {"", k_logAppIspInfo + "set:camid=0,fps=30,pWidth=1920,pHeight=1080\nset:camid=1,fps=30,pWidth=3264,pHeight=2160\nstart\n"},
        {"camera 1 started", ""},
        {k_camera1Frame, "evt:camid=1,id=32703,dirt=0,data=7\nevt:camid=0,id=32703,dirt=0,data=7\n", 3},
        {refused, "", 2},
        {k_camera1Frame, "stop\n", 2},
        {"camera 1 stopped", "exit\n"},
    };
    const run_result r = Run_Lumacam_In_Test(
        "prescale_modes", {.boardJson = board, .timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 400), .stages = stages});
    ASSERT_EQ(r.error, "") << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    EXPECT_EQ(r.status, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    // The last camera's Initial found the other size: no scaling, and both cameras' events refused.
    const size_t warned = r.out.find("CID:1, Multi-cam input size is not same, can't open PSC!!");
    ASSERT_NE(warned, std::string::npos);
    EXPECT_NE(r.out.find("CID:1, pscNeedScale:0", warned), std::string::npos);
    EXPECT_EQ(Count_Of(r.out, "can't open PSC!!"), 1u);
    EXPECT_EQ(Count_Of(r.out, "CID:1, " + refused), 1u);
    EXPECT_EQ(Count_Of(r.out, "CID:0, " + refused), 1u);
    EXPECT_EQ(r.out.find("Update PSC all regs"), std::string::npos);
    EXPECT_EQ(r.out.find("backup HW3A"), std::string::npos);
    ASSERT_NE(r.journal, nullptr);
    for (const reg_access &a : Direct_Accesses(r.journal.get()))
        EXPECT_FALSE(!a.read && (Psc_Word(a.reg) || a.reg == k_hw3aWord)) << std::hex << a.reg << " = " << a.value;
}

}  // namespace
