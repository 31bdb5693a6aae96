// The first stream end to end: lumacam as a separate process on the default simulated board, what
// it prints and what the simulation recorded (journal.json): frame rate, results in order, events
// without gaps, ISP settings applied at their frame, dumped frames in order, two video streams leaving
// the ISP through their scalers in the sizes and formats the registers program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lumacam_e2e.h"
#include "test_build.h"
#include "test_rate.h"
#include "test_text.h"

namespace {

namespace fs = std::filesystem;

constexpr u32 k_sof = 0x1000000u, k_sol = 0x80000000u, k_vout1 = 0x4000u;

// Runs lumacam -t on the stages in a fresh folder with a fresh simulation root, on the default
// board (boardJson empty) or the one given.
run_result Run_Lumacam(std::vector<command_stage> stages, const std::string &boardJson = "")
{
    return Run_Lumacam_In_Test("stream", {.boardJson = boardJson,
                                          .timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 300),
                                          .stages = std::move(stages)});
}

// The frames of camera 0's posted events carrying a status bit, in order.
std::vector<u32> Event_Frames(const cJSON *journal, u32 bit)
{
    std::vector<u32> out;
    for (const journal_event &e : Journal_Events(journal))
        if (e.camera == 0 && e.id == 1 && (e.status & bit) != 0) out.push_back(e.frame);
    return out;
}

::testing::AssertionResult Consecutive_From_One(const std::vector<u32> &frames, const char *what)
{
    if (frames.size() < 60) return ::testing::AssertionFailure() << what << ": only " << frames.size() << " frames";
    for (size_t i = 0; i < frames.size(); ++i)
        if (frames[i] != i + 1) return ::testing::AssertionFailure() << what << ": frame " << frames[i] << " at " << i;
    return ::testing::AssertionSuccess();
}

// A sanitizer build copies and syncs a dumped frame many times slower than the 33 ms a frame lasts:
// there it dumps fewer frames.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define DUMP_NUM "10"
#else
#define DUMP_NUM "30"
#endif

// Streams (setup ends before "start"), starts a dump of `num` frames once the first frame-rate line
// shows the stream running, waits until the application has written `files` dump files (its
// "Dumped image:" lines, the application's group at DEBUG in setup's log line), then streams on and
// stops: a loaded machine writes the files slowly, and the run waits for them rather than a fixed
// time. After the files the frames go on for at least as many as the dump took and two seconds'
// worth, so the frames a slow disk passed without a buffer stay a small part of the run the order
// checks read (the preview's frame-rate lines count them); six frame-rate lines after the files
// end it in any case. The record keeps the newest 4000 entries of each list: every event and
// dequeued buffer of such a run (the cases check that none was let go).
run_result Run_Dump(const std::string &setup, const std::string &num, unsigned files)
{
    lumacam_run run{.boardJson = Board_Keeping("default.json", 4000), .timeout = std::chrono::seconds(k_realTimeBuild ? 120 : 300)};
    run.stages = {{"", setup + "start\n"},
                  {"ShowFps", "dump:camid=0,num=" + num + ",period=0\n"},
                  {"Dumped image:", "", files},
                  Stop_Once([](const std::string &out) {
                      const size_t filesDone = out.rfind("Dumped image:");
                      if (filesDone == std::string::npos) return false;
                      if (Count_Of(out.substr(filesDone), "ShowFps") >= 6) return true;
                      const std::vector<u32> all = Fps_Frames(out), after = Fps_Frames(out, filesDone);
                      if (all.empty() || after.empty()) return false;
                      const u32 dumping = after.front() - std::min(after.front(), all.front());
                      return after.back() - after.front() >= std::max(60u, dumping);
                  })};
    return Run_Lumacam_In_Test("stream", run);
}

const char k_preview[] = "set:camid=0,fps=30,pWidth=1920,pHeight=1080\nstart\n";

// The preview streams until its output shows `enough` (four to five seconds of frames in the plain
// build), however slowly a sanitizer build on a loaded machine gets there.
std::vector<command_stage> Preview_Until(const std::string &log, std::function<bool(const std::string &)> enough)
{
    return {{"", log + k_preview}, Stop_Once(std::move(enough))};
}

TEST(StreamE2e, PreviewStreamsAtTheSensorRateWithoutLossLines)
{
    // Four frame-rate lines: the last three windows are judged. The case judges what the program
    // printed, not the record.
    const run_result r = Run_Lumacam(Preview_Until("", [](const std::string &out) {
        return Count_Of(out, "ShowFps: Camera[0], Stream[0], Frame[") >= 4;
    }), Board_Keeping("default.json", 1));
    EXPECT_EQ(r.status, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    EXPECT_NE(r.out.find("Probe Success, sensorId = 0, chipId = 0xe0"), std::string::npos);
    const std::vector<double> fps = Fps_Values(r.out);
    ASSERT_GE(fps.size(), 3u) << r.out.substr(0, 2000);
    // The rate is judged where the program can keep it (a sanitizer build runs several times slower).
    if (k_realTimeBuild) {
        EXPECT_TRUE(Rate_Kept(fps, fps.size() - 3, 30.0)) << r.out.substr(0, 2000);
    }
    for (const char *bad : {"Drop", "dulpicate", "AE Miss", "wait init stats timeout", "No avaliable Stats Buffer"})
        EXPECT_EQ(r.out.find(bad), std::string::npos) << bad;
}

TEST(StreamE2e, ResultsInOrderEventsWithoutGapsAndIspSettingsAppliedAtTheirFrame)
{
    const run_result r = Run_Lumacam(Preview_Until("log:levelMask=3333333333335\n", [](const std::string &out) {
        // Twenty results past the hundred the checks below need at the least.
        return Count_Of(out, "Received Metadata: Camera 0, frameNum ") >= 120;
    }));
    EXPECT_EQ(r.status, 0);
    // Results come for consecutive frame numbers.
    std::vector<u32> results;
    const std::string tag = "Received Metadata: Camera 0, frameNum ";
    for (size_t at = r.out.find(tag); at != std::string::npos; at = r.out.find(tag, at + 1))
        results.push_back(static_cast<u32>(std::stoul(r.out.substr(at + tag.size()))));
    ASSERT_GE(results.size(), 100u);
    for (size_t i = 1; i < results.size(); ++i) ASSERT_EQ(results[i], results[i - 1] + 1) << i;

    ASSERT_NE(r.journal, nullptr);
    EXPECT_TRUE(Consecutive_From_One(Event_Frames(r.journal.get(), k_sof), "SOF"));
    EXPECT_TRUE(Consecutive_From_One(Event_Frames(r.journal.get(), k_sol), "SOL"));
    // Every per-frame buffer of the ISP device took effect at the start of line of its frame, as
    // the simulation saw it: never before, and late only where the host held the firmware's
    // threads while the simulated hardware ran on (this machine's virtual CPUs stop for 25-160 ms
    // about once a second, and a thread stopped inside a shared lock holds up the others; the
    // firmware applies at its own count of starts of line). Such a run shows one or two.
    u32 perFrame = 0, atFrame = 0;
    const cJSON *applies = cJSON_GetObjectItemCaseSensitive(r.journal.get(), "applies");
    for (const cJSON *a = applies->child; a != nullptr; a = a->next) {
        auto num = [a](const char *k) { return static_cast<u32>(cJSON_GetObjectItemCaseSensitive(a, k)->valuedouble); };
        // Immediate-pool buffers (apply mode 0) go out at once by design.
        if (num("device") != 2 || num("type") != 5 || num("camera") != 0 || num("applyMode") == 0) continue;
        perFrame++;
        EXPECT_GE(num("sol"), num("applyFrame")) << "bus " << num("bus") << " order " << num("order");
        atFrame += num("sol") == num("applyFrame") ? 1u : 0u;
        EXPECT_EQ(num("result"), 0u);
    }
    EXPECT_GE(atFrame * 20, perFrame * 19) << atFrame << " of " << perFrame;
    // Set aside as overdue: a wrong apply frame would set aside every one; a host stall as above
    // (or a heavily loaded machine) leaves the request thread two frames behind now and then (the
    // sensor's buffers of those frames come late as well), so a few may be. Whether the request
    // thread keeps up with the hardware's frames is a real-time property: a sanitizer build on a
    // loaded machine runs it a frame behind for long stretches, and sets those frames' buffers
    // aside; there each frame's buffer was applied or set aside.
    const size_t overdue = Count_Of(r.out, "SOL submit 1 Applied 0");
    if (k_realTimeBuild) {
        EXPECT_GE(perFrame, 100u);
        EXPECT_LE(overdue * 20, perFrame);
    } else {
        EXPECT_GE(perFrame + overdue, 100u) << perFrame << " applied, " << overdue << " overdue";
    }
}

TEST(StreamE2e, DumpedVideoFramesCarryConsecutiveStamps)
{
    const run_result r = Run_Dump("log:levelMask=3333333333335\n"
                                  "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1920,vHeight=1080,vFmt=NV12\n",
                                  DUMP_NUM, static_cast<unsigned>(std::stoul(DUMP_NUM)));
    EXPECT_EQ(r.status, 0);
    std::map<u32, u32> stamps;  // file index -> stamp
    for (const auto &e : fs::directory_iterator(r.dir / "simroot" / "mnt")) {
        const std::string name = e.path().filename().string();
        if (name.rfind("nv12_1920_1080_id_0_", 0) != 0) continue;
        const std::string data = Read_File(e.path());
        ASSERT_GE(data.size(), 4u);
        u32 stamp = 0;
        memcpy(&stamp, data.data(), sizeof stamp);
        const size_t us = name.rfind('_');
        stamps[static_cast<u32>(std::stoul(name.substr(us + 1)))] = stamp;
    }
    ASSERT_EQ(stamps.size(), std::stoul(DUMP_NUM));
    // Consecutive files carry later frames, never one twice. How many frames lie between two files
    // is the host's: the application writes each file from its result callback, and while the
    // host's disk lags behind 90 MB/s of dump files (a loaded machine: 7 of 29 steps were single
    // frames at the start of a CI run) the engine finds no buffer queued and frames pass undumped.
    u32 prev = 0;
    bool first = true;
    for (const auto &[index, stamp] : stamps) {
        if (!first) {
            EXPECT_GT(stamp, prev) << "file " << index;
        }
        prev = stamp;
        first = false;
    }
    // VOUT1 done (port 0x18) at most once per frame, for the frames that had a buffer queued (the
    // program's five buffers can all be away while it writes the dump files).
    ASSERT_NE(r.journal, nullptr);
    EXPECT_TRUE(Record_Kept_Whole(r.journal.get(), {"events"}));
    const std::vector<u32> vout = Event_Frames(r.journal.get(), k_vout1);
    // A sanitizer build on a loaded host runs fewer frames in the same time.
    ASSERT_GE(vout.size(), k_realTimeBuild ? 60u : 30u);
    for (size_t i = 1; i < vout.size(); ++i) EXPECT_GT(vout[i], vout[i - 1]) << i;
    if (k_realTimeBuild) {
        EXPECT_GE(vout.size() * 10, static_cast<size_t>(vout.back() - vout.front() + 1) * 8);
    }
}

// The stamps (frame number, width, height, fourcc) of the dumped frames whose names start with prefix,
// in file order.
struct stamp_t {
    u32 frame, width, height;
    std::string fourcc;
};

std::map<u32, stamp_t> Dumped_Stamps(const fs::path &dir, const std::string &prefix)
{
    std::map<u32, stamp_t> stamps;  // file index -> stamp
    if (!fs::exists(dir)) return stamps;
    for (const auto &e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) != 0) continue;
        const std::string data = Read_File(e.path());
        if (data.size() < 16) {
            ADD_FAILURE() << name << " holds " << data.size() << " bytes";
            continue;
        }
        stamp_t s;
        memcpy(&s.frame, data.data(), 4);
        memcpy(&s.width, data.data() + 4, 4);
        memcpy(&s.height, data.data() + 8, 4);
        s.fourcc = data.substr(12, 4);
        const size_t us = name.rfind('_');
        stamps[static_cast<u32>(std::stoul(name.substr(us + 1)))] = s;
    }
    return stamps;
}

// With a preview and two video streams, the preview (no device buffers) holds no ISP output port:
// the videos take the first two port pairs, output 0 (0x18) with scaler 0 and output 1 (0x60) with
// scaler 1, and the simulated ISP writes each in the programmed size and format.
TEST(StreamE2e, TwoVideoStreamsLeaveTheIspThroughTheirScalersWithTheirStampedFormats)
{
    // levelMask: the application's group (nibble 0) and the ISP group (nibble 4) at DEBUG.
    const run_result r = Run_Dump(
        "log:ispMask=0xffffffffffffffff,levelMask=3333333353335\n"
        "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1280,vHeight=720,vFmt=NV12,v1Width=640,v1Height=480,"
        "v1Fmt=NV21\n",
        "10", 20);
    EXPECT_EQ(r.status, 0);
    // One output configuration per stream holding a port, one scaler configuration per scaled stream.
    EXPECT_EQ(Count_Of(r.out, "__ISP_Vout_Config("), 2u);
    EXPECT_EQ(Count_Of(r.out, "__ISP_SCA20_Config("), 2u);
    EXPECT_NE(r.out.find("scaIndex:0 uiImgInWid:1920, uiImgInHig:1080, scale to Width:1280, Height:720"),
              std::string::npos);
    EXPECT_NE(r.out.find("scaIndex:1 uiImgInWid:1920, uiImgInHig:1080, scale to Width:640, Height:480"),
              std::string::npos);

    ASSERT_NE(r.journal, nullptr);
    EXPECT_TRUE(Record_Kept_Whole(r.journal.get(), {"events", "dqStamps"}));
    const cJSON *engine = cJSON_GetObjectItemCaseSensitive(r.journal.get(), "engine");
    const cJSON *cam = engine != nullptr ? cJSON_GetArrayItem(engine, 0) : nullptr;
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(cam, "outputMismatches")->valuedouble, 0);
    struct expected_t {
        u32 port, output;
        const char *fourcc;
        u32 width, height;
    };
    const expected_t expected[] = {{0x18, 0, "NV12", 1280, 720}, {0x60, 1, "NV21", 640, 480}};
    const cJSON *outputs = cJSON_GetObjectItemCaseSensitive(cam, "outputs");
    ASSERT_EQ(cJSON_GetArraySize(outputs), 2);
    for (const expected_t &x : expected) {
        const cJSON *o = nullptr;
        for (const cJSON *it = outputs->child; it != nullptr; it = it->next)
            if (cJSON_GetObjectItemCaseSensitive(it, "port")->valuedouble == x.port) o = it;
        ASSERT_NE(o, nullptr) << "port " << x.port;
        auto num = [o](const char *k) { return static_cast<u64>(cJSON_GetObjectItemCaseSensitive(o, k)->valuedouble); };
        u32 fourcc = 0;
        memcpy(&fourcc, x.fourcc, 4);
        EXPECT_EQ(num("output"), x.output) << x.fourcc;
        EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(o, "programmed"))) << x.fourcc;
        EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(o, "scaled"))) << x.fourcc;
        EXPECT_FALSE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(o, "nodeFormat"))) << x.fourcc;
        EXPECT_EQ(num("fourcc"), fourcc) << x.fourcc;
        EXPECT_EQ(num("width"), x.width) << x.fourcc;
        EXPECT_EQ(num("height"), x.height) << x.fourcc;
        EXPECT_EQ(num("stride"), x.width) << x.fourcc;
        EXPECT_EQ(num("lumaSize"), u64{x.width} * x.height) << x.fourcc;
        // Both planes inside the queued buffer.
        EXPECT_LE(num("lumaSize"), num("chromaOffset")) << x.fourcc;
        EXPECT_LE(num("chromaOffset") + num("chromaSize"), num("bufferLen")) << x.fourcc;
        EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(o, "mismatches")), 0) << x.fourcc;

        // The application's dequeued buffers of this port come in increasing frame order.
        std::vector<u32> dq;
        const cJSON *stamps = cJSON_GetObjectItemCaseSensitive(cam, "dqStamps");
        for (const cJSON *s = stamps->child; s != nullptr; s = s->next)
            if (cJSON_GetArrayItem(s, 0)->valuedouble == x.port)
                dq.push_back(static_cast<u32>(cJSON_GetArrayItem(s, 1)->valuedouble));
        ASSERT_GE(dq.size(), 60u) << x.fourcc;
        size_t ones = 0;
        for (size_t i = 1; i < dq.size(); ++i) {
            EXPECT_GT(dq[i], dq[i - 1]) << x.fourcc << " at " << i;
            ones += dq[i] == dq[i - 1] + 1 ? 1u : 0u;
        }
        // Mostly consecutive: with the ISP group at DEBUG a loaded machine holds buffers back now
        // and then (the frame engine then has none queued for a few frames).
        EXPECT_GE(ones * 10, (dq.size() - 1) * 8) << x.fourcc << ": " << ones << " of " << dq.size() - 1;
    }

    // The dumped buffers (what the application dequeued) carry their stream's size and format and,
    // file after file, later frames (how many lie between two files is the host's disk's, as for
    // the single stream's dump).
    const struct {
        const char *prefix, *fourcc;
        u32 width, height;
    } dumps[] = {{"nv12_1280_720_id_0_1_", "NV12", 1280, 720}, {"nv21_640_480_id_0_2_", "NV21", 640, 480}};
    for (const auto &d : dumps) {
        const std::map<u32, stamp_t> stamps = Dumped_Stamps(r.dir / "simroot" / "mnt", d.prefix);
        ASSERT_GE(stamps.size(), 10u) << d.prefix;
        u32 prev = 0;
        bool first = true;
        for (const auto &[index, s] : stamps) {
            EXPECT_EQ(s.width, d.width) << d.prefix << index;
            EXPECT_EQ(s.height, d.height) << d.prefix << index;
            EXPECT_EQ(s.fourcc, d.fourcc) << d.prefix << index;
            if (!first) {
                EXPECT_GT(s.frame, prev) << d.prefix << index;
            }
            prev = s.frame;
            first = false;
        }
    }
}

}  // namespace
