// The simulated ISP writes an output only as the firmware programmed it: lumacam with a preview,
// a 1280 x 720 NV12 video (output 0, scaler 0) and a 640 x 480 NV21 video (output 1) on the
// default board, once complete and once with each of a few stream-on programmings lost (a board
// fault holds the register words at a value). A complete run dumps pictures of the chart at the
// requested sizes; a lost conversion, scaler enable, stride or plane size refuses the frames (no
// dump, a "lumacam-sim:" line). The same for the DDR offline image of a board without sensor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "test_build.h"
#include "ddr_image.h"
#include "lumacam_e2e.h"
#include "test_text.h"

namespace {

namespace fs = std::filesystem;

constexpr u32 k_inW = 1920, k_inH = 1080;

struct dump_t {
    u32 width = 0, height = 0;
    std::string data;
    // Luma at a point given in fractions of the picture.
    double Luma(double fx, double fy) const
    {
        const u32 x = std::min<u32>(static_cast<u32>(fx * width), width - 1);
        const u32 y = std::min<u32>(static_cast<u32>(fy * height), height - 1);
        return static_cast<u8>(data[static_cast<size_t>(y) * width + x]);
    }
    double Mean_Luma() const
    {
        double sum = 0;
        for (size_t i = 16; i < static_cast<size_t>(width) * height; ++i) sum += static_cast<u8>(data[i]);
        return sum / (static_cast<double>(width) * height - 16);
    }
};

// The dumps of a stream, raw NV12/NV21 of its size (the program's names: fmt_w_h_id_cam_stream_n).
std::vector<dump_t> Dumps(const fs::path &dir, const std::string &prefix, u32 width, u32 height)
{
    std::vector<dump_t> out;
    if (!fs::exists(dir)) return out;
    for (const auto &e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().rfind(prefix, 0) != 0) continue;
        dump_t d{width, height, Read_File(e.path())};
        EXPECT_EQ(d.data.size(), static_cast<size_t>(width) * height * 3 / 2) << e.path();
        if (d.data.size() == static_cast<size_t>(width) * height * 3 / 2) out.push_back(std::move(d));
    }
    return out;
}

// Mean difference of the luma of a over a grid against b's at the input-window points a's come from
// (a: fraction -> input fraction by scaleX, scaleY); edges of the chart sampled a pixel apart
// differ, so a few codes on average even for the same picture.
// The mean luma difference over a grid of points, b's points at (x * scaleX, y * scaleY), with b
// brought to a's mean brightness first: the two dumps may be of frames a loaded host took a
// moment apart while the exposure still moved, and what is judged is the layout.
double Difference(const dump_t &a, const dump_t &b, double scaleX, double scaleY)
{
    constexpr u32 k_cols = 48, k_rows = 12;
    auto point = [](u32 i, u32 j) { return std::pair<double, double>{(i + 0.5) / k_cols, (j + 1.5) / 14}; };
    double sumA = 0, sumB = 0;
    for (u32 j = 0; j < k_rows; ++j)
        for (u32 i = 0; i < k_cols; ++i) {
            const auto [fx, fy] = point(i, j);
            sumA += a.Luma(fx, fy);
            sumB += b.Luma(fx * scaleX, fy * scaleY);
        }
    const double gain = sumB > 0 ? sumA / sumB : 1.0;
    double sum = 0;
    for (u32 j = 0; j < k_rows; ++j)
        for (u32 i = 0; i < k_cols; ++i) {
            const auto [fx, fy] = point(i, j);
            sum += std::fabs(a.Luma(fx, fy) - gain * b.Luma(fx * scaleX, fy * scaleY));
        }
    return sum / (k_cols * k_rows);
}

// A board of one IMX415 (or of no sensor) with words pinned. Its record keeps the newest 2000
// entries of each list: every event and offline frame of a run here (Expect_Outputs checks that none
// was let go), while the seam calls and applies no case reads stay short to write and read back in
// a sanitizer build.
std::string Board(const std::string &pins, bool sensor = true)
{
    return std::string(sensor ? R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714"}],)" : R"({"ports":[],)") +
           R"("timing":{"delayScale":0},"scene":{},"record":{"keep":2000},"faults":{"pinRegs":{)" + pins + "}}}";
}

enum class expect { picture, refused };
struct fault_case {
    const char *what;
    const char *pins;  // words held whatever the firmware writes
    expect nv12;
    const char *reason;  // the simulation's line when refused
};
void PrintTo(const fault_case &c, std::ostream *os) { *os << c.what; }

// Each stream-on programming of the outputs lost in turn; the first case loses none.
const fault_case k_faults[] = {
    {"complete", "", expect::picture, nullptr},
    {"conversion not programmed", R"("0x83C02170":0)", expect::refused, "output not programmed"},
    {"scaler not programmed", R"("0x83C00004":{"value":0,"mask":"0x400"})", expect::refused,
     "scaler 0 off: 1280x720 output of the 1920x1080 input window"},
    {"stride below the width", R"("0x83C00638":1024)", expect::refused, "stride 1024 below the width"},
    {"buffer smaller than the planes", R"("0x83C00670":"0x1000000")", expect::refused,
     "chroma plane outside the buffer"},
};

const std::string k_streams =
    "pWidth=1920,pHeight=1080,vWidth=1280,vHeight=720,vFmt=NV12,v1Width=640,v1Height=480,v1Fmt=NV21";
// The default levels with the HAL group at INFO, where the pipeline reports the frames it gives up.
const std::string k_logCmd = "log:levelMask=3333333433344\n";
// A picture case's dumps start two seconds after the camera's first frame went through its sensor
// node (the exposure settled, the outputs rendered long enough), which a sanitizer build on a
// loaded machine can take seconds to reach (the offline input starts later); the camera is stopped
// once the application wrote the three NV21 files. When the NV12 output is refused the case is the
// board's refusal and the pipeline's drop lines: the dump and the stop go out once the drop lines
// have given up a dozen frames past the refused first frame, where a refusal reported again would
// show (counted in frames: the offline input of a sanitizer build comes at a few a second).
std::vector<command_stage> Dump_Stages(const std::string &set, expect nv12)
{
    const std::string dump = "dump:camid=0,num=3,period=0\n";
    if (nv12 == expect::refused) {
        command_stage refused = Stop_Once([](const std::string &out) {
            const std::string drop = "cam 0: Drop (", now = "Now frameN (HW)";
            if (Count_Of(out, " refused: ") == 0) return false;
            const size_t at = out.rfind(drop);
            const size_t hw = at == std::string::npos ? std::string::npos : out.find(now, at);
            return hw != std::string::npos && strtoul(out.c_str() + hw + now.size(), nullptr, 10) >= 13;
        });
        refused.commands = dump + refused.commands;
        return {{"", k_logCmd + set + "\nstart\n"}, refused};
    }
    command_stage done{"", "stop\nexit\n"};
    done.printed = [](const std::string &out) { return Count_Of(out, "Dumped image: /mnt/nv21_640_480_id_0_2_") >= 3; };
    return {{"", k_logCmd + set + "\nstart\n"}, {", Sensor Node Done!", "sleep:time=2\n" + dump}, done};
}

// What a run of the three streams shows for a case: the 1280 x 720 NV12 output refused (no frame,
// no VOUT done, the reason once on standard error, the pipeline's drop line), or a picture of the
// whole input as the 640 x 480 NV21 output shows it. Given the offline image,
// a complete run's pictures are that image: its patches, brighter where the image is.
// minRendered: outputs a complete run renders at least (the offline input starts later, and its
// frames come as fast as a sanitizer build processes them, a few a second).
void Expect_Outputs(const fault_case &c, const run_result &r, double minRendered, const ddr_image_desc *image = nullptr)
{
    const fs::path mnt = r.dir / "simroot" / "mnt";
    const std::vector<dump_t> nv12 = Dumps(mnt, "nv12_1280_720_id_0_1_", 1280, 720);
    const std::vector<dump_t> nv21 = Dumps(mnt, "nv21_640_480_id_0_2_", 640, 480);
    ASSERT_NE(r.journal, nullptr);
    // The bounded record let go of none of the events and offline frames judged here.
    EXPECT_TRUE(Record_Kept_Whole(r.journal.get(), {"events", "ddr"}));
    const cJSON *cam = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(r.journal.get(), "engine"), 0);
    ASSERT_NE(cam, nullptr);
    const double refused = cJSON_GetObjectItemCaseSensitive(cam, "outputsRefused")->valuedouble;
    if (c.nv12 == expect::refused) {
        // No frame of the output, no VOUT done (the pipeline, waiting for it, holds the other
        // output's frames as well), and the reason once on standard error.
        EXPECT_TRUE(nv12.empty()) << nv12.size() << " frames of an output the ISP was not told to write";
        EXPECT_GE(refused, 1.0);
        const std::string line = std::string("lumacam-sim: isp: camera 0 output port 0x18 frame ");
        EXPECT_EQ(Count_Of(r.out, line), 1u);
        EXPECT_EQ(Count_Of(r.out, std::string("refused: ") + c.reason), 1u);  // once per output and reason
        for (const journal_event &e : Journal_Events(r.journal.get()))
            EXPECT_EQ(e.status & 0x4000u, 0u) << "VOUT1 done at frame " << e.frame;
        // The firmware's own account: the frames whose output never came are given up as dropped,
        // and a run that delivered nothing ends in failure.
        EXPECT_GE(Count_Of(r.out, "cam 0: Drop ("), 1u);
        EXPECT_NE(r.status, 0);
        return;
    }
    // The offline input of a sanitized build on a loaded host can come two seconds apart; the
    // stall watch says so, which is no fault of the outputs judged here.
    EXPECT_TRUE(r.status == 0 || (!k_realTimeBuild && Ended_Only_Stalled(r, false))) << "exit status " << r.status;
    // The other output: a picture of the whole chart.
    ASSERT_FALSE(nv21.empty());
    const dump_t &whole = nv21.back();
    // The pictures' brightness and their likeness to each other hold once the exposure has settled
    // before the dumps; a sanitizer build may still be converging then, so there only the layout,
    // the patches' order and the refusals are judged.
    const double minLuma = k_realTimeBuild ? 30.0 : 0.0;
    const double maxLuma = k_realTimeBuild ? 220.0 : 256.0;
    EXPECT_GT(whole.Mean_Luma(), minLuma);
    EXPECT_LT(whole.Mean_Luma(), maxLuma);
    EXPECT_EQ(refused, 0.0);
    EXPECT_GT(cJSON_GetObjectItemCaseSensitive(cam, "outputsRendered")->valuedouble, minRendered);
    EXPECT_EQ(Count_Of(r.out, " refused: "), 0u);
    ASSERT_FALSE(nv12.empty());
    const dump_t &v = nv12.back();
    EXPECT_GT(v.Mean_Luma(), minLuma);
    EXPECT_LT(v.Mean_Luma(), maxLuma);
    // Scaled, the 1280 x 720 picture shows the whole chart as the 640 x 480 one does, not the
    // top-left 1280 x 720 of the 1920 x 1080 input.
    const double whole_ = Difference(v, whole, 1.0, 1.0);
    const double crop = Difference(v, whole, 1280.0 / k_inW, 720.0 / k_inH);
    if (k_realTimeBuild) {
        EXPECT_LT(whole_, 15.0) << "crop " << crop;
        EXPECT_GT(crop, 2 * whole_ + 4.0);
    }
    if (image != nullptr) {
        for (const dump_t *d : {&v, &whole}) {
            std::vector<std::pair<u32, double>> patches;  // level, luma at the patch's centre
            for (u32 k = 0; k < image->patchCols * image->patchRows; ++k)
                patches.emplace_back(image->patches[k].g, d->Luma((k % image->patchCols + 0.5) / image->patchCols,
                                                                  (k / image->patchCols + 0.5) / image->patchRows));
            std::sort(patches.begin(), patches.end());
            // In order of level; the contrast stage may stretch the brightest levels into the clip,
            // where they can only tie.
            for (size_t k = 1; k < patches.size(); ++k)
                EXPECT_TRUE(patches[k].second > patches[k - 1].second || patches[k - 1].second >= 254.5)
                    << d->width << " x " << d->height << ": level " << patches[k].first << " (" << patches[k].second
                    << ") against " << patches[k - 1].first << " (" << patches[k - 1].second << ")";
        }
    }
}

// One test per case: each is a run of several seconds, and a slow machine must not meet one
// time-out for all of them together.
class OutputPathE2e : public ::testing::TestWithParam<fault_case> {};

std::string Case_Name(const ::testing::TestParamInfo<fault_case> &info)
{
    std::string name;
    bool upper = true;
    for (const char *p = info.param.what; *p != '\0'; ++p) {
        if (*p == ' ') {
            upper = true;
            continue;
        }
        name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*p))) : *p;
        upper = false;
    }
    return name;
}

TEST_P(OutputPathE2e, OutputsAreWrittenOnlyAsProgrammed)
{
    const fault_case &c = GetParam();
    {
        const run_result r = Run_Lumacam_In_Test("output_path", {.boardJson = Board(c.pins),
                                                                  .timeout = std::chrono::seconds(90),
                                                                  .stages = Dump_Stages("set:camid=0,fps=30," + k_streams, c.nv12)});
        // Some 180 at the full rate; the rate is the rate cases' to judge, so a loaded host's third
        // of it still passes.
        Expect_Outputs(c, r, k_realTimeBuild ? 20.0 : 10.0);
    }
}

// The DDR offline image of a board without sensor goes through the same output path: a 1920 x
// 1080 RAW12 image of 4 x 4 grey patches, bright and dark mixed so that a crop and the whole image
// differ everywhere.
TEST_P(OutputPathE2e, TheOfflineImageReachesTheOutputsOnlyAsProgrammed)
{
    const fault_case &c = GetParam();
    ddr_image_desc desc;
    desc.width = k_inW;
    desc.height = k_inH;
    desc.content = ddr_content::Patches;
    for (u32 i = 0; i < 16; ++i) {
        const u32 level = 100 + 60 * ((i * 7) % 16);
        desc.patches.push_back({level, level, level});
    }
    const std::vector<uint8_t> bytes = Ddr_Image(desc);
    const std::string image(bytes.begin(), bytes.end());
    // The offline image's size reaches the child through the environment, for this test only.
    struct env_size_t {
        env_size_t()
        {
            setenv("DDR_OFFLINE_IMG_WIDTH", "1920", 1);
            setenv("DDR_OFFLINE_IMG_HEIGHT", "1080", 1);
        }
        ~env_size_t()
        {
            unsetenv("DDR_OFFLINE_IMG_WIDTH");
            unsetenv("DDR_OFFLINE_IMG_HEIGHT");
        }
    } envSize;
    {
        const run_result r = Run_Lumacam_In_Test(
            "output_path_ddr",
            {.files = {{"DDR0.IMG", image}},
             .boardJson = Board(c.pins, false),
             .timeout = std::chrono::seconds(90),
             .stages = Dump_Stages("set:camid=0,fps=30,ddrOffline=1,ddrOfflineImgType=8," + k_streams, c.nv12)});
        // Every offline frame the ISP read data for was the image ([frame, period, data, source, ...]:
        // source 1); a frame without data (the input stopped) reads nothing.
        ASSERT_NE(r.journal, nullptr);
        const cJSON *ddr = cJSON_GetObjectItemCaseSensitive(
            cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(r.journal.get(), "engine"), 0), "ddr");
        ASSERT_GT(cJSON_GetArraySize(ddr), 0);
        for (const cJSON *row = ddr->child; row != nullptr; row = row->next) {
            if (cJSON_GetArrayItem(row, 2)->valuedouble == 0) continue;
            ASSERT_EQ(cJSON_GetArrayItem(row, 3)->valuedouble, 1.0) << "frame " << cJSON_GetArrayItem(row, 0)->valuedouble;
        }
        Expect_Outputs(c, r, k_realTimeBuild ? 20.0 : 3.0, &desc);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, OutputPathE2e, ::testing::ValuesIn(k_faults), Case_Name);

}  // namespace
