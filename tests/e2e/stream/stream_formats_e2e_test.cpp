// Stream formats end to end: lumacam on the default board. The same three streams listed in either
// order are all delivered, each from its own output, with the same picture; a format name lumacam
// does not deliver is refused at its set line, naming the value and the names it takes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lumacam_e2e.h"
#include "test_build.h"
#include "test_text.h"

namespace {

struct stream_t {
    const char *format;
    u32 width, height;
};

struct order_case {
    const char *name;
    stream_t streams[3];
};

const order_case k_orders[] = {
    {"RgbFirst", {{"RGB24", 1280, 720}, {"NV12", 1280, 720}, {"P010", 640, 480}}},
    {"YuvFirst", {{"NV12", 1280, 720}, {"RGB24", 1280, 720}, {"P010", 640, 480}}},
};

// The luma of a dumped 1280x720 frame in 16 x 9 blocks of 80 x 80, from NV12 or RGB24 bytes.
std::vector<double> Block_Luma(const std::string &bytes, bool rgb)
{
    constexpr u32 k_w = 1280, k_h = 720, k_b = 80;
    std::vector<double> blocks((k_w / k_b) * (k_h / k_b), 0.0);
    for (u32 y = 0; y < k_h; ++y)
        for (u32 x = 0; x < k_w; ++x) {
            const size_t i = static_cast<size_t>(y) * k_w + x;
            const double v = rgb ? 0.299 * static_cast<u8>(bytes[3 * i]) + 0.587 * static_cast<u8>(bytes[3 * i + 1]) +
                                       0.114 * static_cast<u8>(bytes[3 * i + 2])
                                 : static_cast<u8>(bytes[i]);
            blocks[(y / k_b) * (k_w / k_b) + x / k_b] += v / (k_b * k_b);
        }
    return blocks;
}

// Pearson correlation of two block layouts: the same picture whatever the conversions' levels.
double Correlation(const std::vector<double> &a, const std::vector<double> &b)
{
    double ma = 0, mb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ma += a[i] / a.size();
        mb += b[i] / b.size();
    }
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

class StreamOrderE2e : public ::testing::TestWithParam<order_case> {};

TEST_P(StreamOrderE2e, EveryStreamIsDeliveredWhateverTheOrderTheyAreListedIn)
{
    const order_case &c = GetParam();
    std::string set = "set:camid=0,fps=30,pWidth=1920,pHeight=1080";
    const char *keys[] = {"v", "v1", "v2"};
    for (u32 i = 0; i < 3; ++i)
        set += std::string(",") + keys[i] + "Width=" + std::to_string(c.streams[i].width) + "," + keys[i] +
               "Height=" + std::to_string(c.streams[i].height) + "," + keys[i] + "Fmt=" + c.streams[i].format;
    command_stage dump{"ShowFps", "dump:camid=0,num=1,period=0\n", 2};
    const run_result r = Run_Lumacam_In_Test(
        "stream_order", {.recordKeep = k_recordKeepShort,
                         .timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 300),
                         .stages = {{"", "log:levelMask=3333333333335\n" + set + "\nstart\n"}, dump,
                                    {"Dumped image:", "", 3},
                                    {"ShowFps", "stop\nexit\n", 6}}});
    const std::string tail = r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    ASSERT_TRUE(r.status == 0 || (!k_realTimeBuild && Ended_Only_Stalled(r, true))) << tail;
    EXPECT_EQ(r.out.find("no ISP output port left"), std::string::npos) << tail;

    // Each stream from its own output in its size, every one dequeued frame after frame.
    ASSERT_NE(r.journal, nullptr);
    const cJSON *cam = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(r.journal.get(), "engine"), 0);
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(cam, "outputsRefused")->valuedouble, 0);
    const cJSON *outputs = cJSON_GetObjectItemCaseSensitive(cam, "outputs");
    ASSERT_EQ(cJSON_GetArraySize(outputs), 3) << tail;
    std::map<u32, u32> frames;
    const cJSON *stamps = cJSON_GetObjectItemCaseSensitive(cam, "dqStamps");
    for (const cJSON *s = stamps != nullptr ? stamps->child : nullptr; s != nullptr; s = s->next)
        ++frames[static_cast<u32>(cJSON_GetArrayItem(s, 0)->valuedouble)];
    for (const cJSON *o = outputs->child; o != nullptr; o = o->next) {
        const u32 port = static_cast<u32>(cJSON_GetObjectItemCaseSensitive(o, "port")->valuedouble);
        EXPECT_GE(frames[port], 5u) << "port " << port;
    }

    // The dumped RGB24 and NV12 frames show the same picture.
    std::map<std::string, std::string> dumps;
    for (size_t at = 0; (at = r.out.find("Dumped image: /mnt/", at)) != std::string::npos; ++at) {
        const size_t from = at + strlen("Dumped image: /mnt/");
        const std::string file = r.out.substr(from, r.out.find(',', from) - from);
        dumps.emplace(file.substr(0, file.find("_id_")), file);
    }
    ASSERT_EQ(dumps.count("rgb24_1280_720"), 1u) << tail;
    ASSERT_EQ(dumps.count("nv12_1280_720"), 1u) << tail;
    ASSERT_EQ(dumps.count("p010_640_480"), 1u) << tail;
    const std::string rgb = Read_File((r.root / "mnt" / dumps["rgb24_1280_720"]).string()),
                      nv12 = Read_File((r.root / "mnt" / dumps["nv12_1280_720"]).string());
    ASSERT_EQ(rgb.size(), 1280u * 720 * 3);
    ASSERT_EQ(nv12.size(), 1280u * 720 * 3 / 2);
    EXPECT_EQ(Read_File((r.root / "mnt" / dumps["p010_640_480"]).string()).size(), 640u * 480 * 3);
    EXPECT_GT(Correlation(Block_Luma(rgb, true), Block_Luma(nv12, false)), 0.95);
}

INSTANTIATE_TEST_SUITE_P(Orders, StreamOrderE2e, ::testing::ValuesIn(k_orders),
                         [](const ::testing::TestParamInfo<order_case> &i) { return std::string(i.param.name); });

// A format lumacam does not deliver is refused at its set line; with no camera set up the run
// ends non-zero, having streamed nothing.
TEST(StreamFormatsE2e, AFormatNameNotDeliveredIsRefusedAtItsSetLine)
{
    const struct {
        const char *value, *line;
    } cases[] = {
        {"nv21", "invalid value of vFmt: \"nv21\" (one of NV12, NV21, P010, YUV422, RGB24, RGB32)"},
        {"RAW10", "invalid value of vFmt: \"RAW10\" (raw formats are not delivered as a video stream; one of NV12"},
        {"RAW16", "invalid value of vFmt: \"RAW16\" (raw formats"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        Expect_Set_Line_Refused("stream_format",
                                std::string("set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1920,vHeight=1080,vFmt=") +
                                    c.value,
                                c.line);
    }
}

}  // namespace
