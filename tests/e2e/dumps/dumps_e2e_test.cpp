// Raw dumps through "evt" lines of a lumacam run: the files land in the working folder in order,
// the RAW file holds exactly the slots the simulated ISP wrote (consecutive frames), the parameter
// file names the frame and the lines in effect, a refused request leaves nothing behind; two
// sensors dump into their own files, a DOL2 camera saves both exposures in order; the IDMA idle
// polls end as the simulated DMA runs; and the test pattern reaches the statistics, the outputs
// and TOP's digest words.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clut/clut20/isp_clut20.h"
#include "clut_reference.h"
#include "lumacam_e2e.h"
#include "scene/sim_scene.h"
#include "test_env.h"
#include "test_build.h"
#include "test_paths.h"
#include "test_text.h"

namespace {

namespace fs = std::filesystem;

constexpr u32 k_frameBytes = 3840u * 1080u;

run_result Run_Dump(const std::string &name, std::vector<command_stage> stages,
                    const std::string &board = Board_File("default.json"))
{
    return Run_Lumacam_In_Test(name, {.board = board,
                                      .recordKeep = k_recordKeepShort,
                                      .timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 240),
                                      .poll = std::chrono::milliseconds(10),
                                      .stages = std::move(stages)});
}

u64 Fnv(const std::string &bytes, size_t at, size_t len)
{
    // FNV-1a over little-endian 64-bit words, the tail byte by byte.
    u64 h = 0xCBF29CE484222325ull;
    size_t i = at;
    for (; i + 8 <= at + len; i += 8) {
        u64 w = 0;
        for (u32 k = 0; k < 8; ++k) w |= static_cast<u64>(static_cast<u8>(bytes[i + k])) << (8 * k);
        h ^= w;
        h *= 0x100000001B3ull;
    }
    for (; i < at + len; ++i) {
        h ^= static_cast<u8>(bytes[i]);
        h *= 0x100000001B3ull;
    }
    return h;
}

std::string Hex64(u64 v)
{
    char b[24];
    snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
    return b;
}

struct slot_write {
    u32 slot, frame, lines, bytes;
    std::string digest;
    u32 camera = 0, addr = 0;
};

std::vector<slot_write> Ring_Writes(const cJSON *journal, u32 channel)
{
    std::vector<slot_write> out;
    const cJSON *rings = cJSON_GetObjectItemCaseSensitive(journal, "rings");
    const cJSON *chans = cJSON_GetObjectItemCaseSensitive(rings, "channels");
    const cJSON *ch = nullptr;
    cJSON_ArrayForEach(ch, chans)
    {
        if (static_cast<u32>(cJSON_GetObjectItemCaseSensitive(ch, "channel")->valuedouble) != channel) continue;
        const cJSON *w = cJSON_GetObjectItemCaseSensitive(ch, "writes");
        const cJSON *d = cJSON_GetObjectItemCaseSensitive(ch, "digests");
        for (int i = 0; i < cJSON_GetArraySize(w); ++i) {
            const cJSON *row = cJSON_GetArrayItem(w, i);
            auto at = [&](int k) { return static_cast<u32>(cJSON_GetArrayItem(row, k)->valuedouble); };
            out.push_back({at(0), at(2), at(4), at(7), cJSON_GetArrayItem(d, i)->valuestring, at(1), at(6)});
        }
    }
    return out;
}

// The texts appear in this order.
::testing::AssertionResult In_Order_Text(const std::string &text, const std::vector<std::string> &parts)
{
    size_t pos = 0;
    for (const auto &p : parts) {
        const size_t at = text.find(p, pos);
        if (at == std::string::npos) return ::testing::AssertionFailure() << "missing or out of order: \"" << p << "\"";
        pos = at + p.size();
    }
    return ::testing::AssertionSuccess();
}

// One line of the parameter file: the number at the start of 32-byte line i.
long Txt_Value(const std::string &txt, size_t line) { return std::stol(txt.substr(32 * line, 10)); }

// The numbers the lines starting with `text` end in, in order.
std::vector<long> Numbers_After(const std::string &out, const std::string &text)
{
    std::vector<long> v;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
        v.push_back(std::strtol(out.c_str() + at + text.size(), nullptr, 10));
    return v;
}

// A 5-frame dump of camera 0 at 1080p, after a refused 400-frame request.
// A raw save copies and writes its frames on a request thread, and on a loaded host the cameras'
// results can wait longer than the stall watch's two seconds meanwhile. Such a run ends with the
// stall as its only reason and every camera it names delivering again; anything else fails.
// A JSON item as text, for a failure message.
std::string Json_Text(const cJSON *item)
{
    char *text = item != nullptr ? cJSON_PrintUnformatted(item) : nullptr;
    std::string out = text != nullptr ? text : "(none)";
    cJSON_free(text);
    return out;
}

// The last stage of a save's run: once the save has put everything back, the camera is stopped when
// every stall the save caused has ended (a 2-core host can hold the results past the stall limit;
// stopping at once would leave the camera unjudged as stalled for good).
command_stage Stop_When_Frames_Flow(void)
{
    command_stage s{"", "stop\nexit\n"};
    s.printed = [](const std::string &out) {
        return Count_Of(out, "delivers frames again") == Count_Of(out, "delivered no frame for 2 s after frame");
    };
    return s;
}

::testing::AssertionResult Ended_Well_Or_Only_Stalled_By_The_Save(const run_result &r)
{
    if (r.status == 0 || Ended_Only_Stalled(r, true)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "exit status " << r.status << "\n" << r.out;
}

TEST(DumpsRun, AFiveFrameRawDumpHoldsTheSimulatedSlotsAndPutsEverythingBack)
{
    // The requests go out once frames flow; the camera is stopped once the dump has put
    // everything back, however long that took.
    run_result r = Run_Dump("raw5", {{"", "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1920,vHeight=1080,vFmt=NV12\n"
                                          "start\n"},
                                     {"ShowFps: Camera[0]", "evt:camid=0,id=3350A,dirt=0,data=400\n"
                                                            "evt:camid=0,id=3350A,dirt=0,data=5\n"},
                                     {"Restore AE for cam 0", ""}, Stop_When_Frames_Flow()});
    ASSERT_TRUE(Ended_Well_Or_Only_Stalled_By_The_Save(r));
    EXPECT_NE(r.out.find("RAW Dump 400 frame is larger than max 323(511) frame"), std::string::npos);
    // A single exposure streams online: VIN's DMA channels are off before the set-up, so its
    // idle poll ends at the first read; the restore reads the DMA idle once it switched it off.
    EXPECT_EQ(Numbers_After(r.out, "delay ms "), std::vector<long>{0});
    EXPECT_TRUE(In_Order_Text(r.out, {"ISP_VIN20_API_Sensor_Raw_Dump_Cfg, FrameN:5", "VinL00.RAW", "idma status idle",
                                      "VIN restored"}));
    EXPECT_EQ(r.out.find("idma status busy"), std::string::npos);
    EXPECT_TRUE(In_Order_Text(r.out, {"Stop AE for cam 0", "Save Sensor&ISP simple data To File VinL00.TXT Done!.",
                                      "To File VinL00.AAO Done", "save file VinL00.RAW size: 20736000",
                                      "VIN restored", "VIN DMA restored", "Restore AE for cam 0"}));
    EXPECT_EQ(Count_Of(r.out, "Stop AE for cam 0"), 1u) << "the refused request stopped nothing";
    EXPECT_FALSE(fs::exists(r.dir / "VinL00.REG")) << "a single exposure writes no register file";
    EXPECT_FALSE(fs::exists(r.dir / "VinL01.RAW"));
    const std::string raw = Read_File((r.dir / "VinL00.RAW").string());
    const std::string txt = Read_File((r.dir / "VinL00.TXT").string());
    ASSERT_EQ(raw.size(), 5u * k_frameBytes);
    ASSERT_EQ(txt.size(), 1600u);
    EXPECT_EQ(Read_File((r.dir / "VinL00.AAO").string()).size(), 56564u);
    ASSERT_NE(r.journal, nullptr);
    // Slots 0 to 4, each written once, five consecutive frames; the file is those bytes.
    const std::vector<slot_write> w = Ring_Writes(r.journal.get(), 0);
    ASSERT_EQ(w.size(), 5u);
    for (u32 i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(w[i].slot, i);
        EXPECT_EQ(w[i].frame, w[0].frame + i);
        EXPECT_EQ(w[i].bytes, k_frameBytes);
        EXPECT_EQ(Hex64(Fnv(raw, static_cast<size_t>(i) * k_frameBytes, k_frameBytes)), w[i].digest);
    }
    // A flat grey patch of the default chart: even and odd samples of a row are two Bayer phases.
    EXPECT_NE(raw.substr(0, 2), std::string(2, '\0'));
    // The parameter file: camera 0, the frame the save ran at (not before the last slot; the
    // firmware's frame count, taken from the starts of frame it has handled, may still be one
    // behind the board's on a loaded machine), the lines the sensor had in effect for the dumped
    // frames.
    EXPECT_EQ(Txt_Value(txt, 0), 0);
    EXPECT_GE(Txt_Value(txt, 1) + 1, static_cast<long>(w[4].frame));
    // Under a sanitizer on a loaded machine the sensor's applies can trail the exposure the AE
    // last set by more than the dump's frames; the file names the latter.
    if (k_realTimeBuild) {
        EXPECT_EQ(Txt_Value(txt, 21), static_cast<long>(w[4].lines));
    }
    // Nothing of the dump is left: no disagreement, no buffer named for a dump.
    const cJSON *rings = cJSON_GetObjectItemCaseSensitive(r.journal.get(), "rings");
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(rings, "disagreements")), 0);
    EXPECT_EQ(r.err.find("write channel"), std::string::npos) << r.err;
}

// Two sensors (multi-camera mode 1): each camera's dump runs on its own VIN channel (camera 1:
// channel 1) into the camera's PL raw dump area, raises that channel's done bit once and saves
// files named by the camera; the other camera streams on.
TEST(DumpsRun, TwoSensorsDumpEachIntoItsOwnFiles)
{
    const std::string size = ",fps=30,pWidth=1920,pHeight=1080\n";
    // Camera 1 dumps 3 frames; once both cameras restored their AE (in either order: each
    // camera's own pass prints its line), camera 0 dumps 2; both cameras show frames again
    // after the second dump's two restore lines, in whichever order their frame-rate lines come,
    // and the stall watch has seen every stall the saves caused end (its pass may come after
    // the frame-rate lines).
    const std::string restored = "Restore AE for cam ";
    command_stage streamOn = Stop_Once([restored](const std::string &out) {
        if (Count_Of(out, restored) < 4) return false;
        const size_t after = out.rfind(restored);
        return out.find("ShowFps: Camera[0]", after) != std::string::npos &&
               out.find("ShowFps: Camera[1]", after) != std::string::npos &&
               Count_Of(out, "delivers frames again") == Count_Of(out, "delivered no frame for 2 s after frame");
    });
    run_result r = Run_Dump("raw2cam", {{"", "set:camid=0" + size + "set:camid=1" + size + "start\n"},
                                        {"ShowFps: Camera[1]", "evt:camid=1,id=3350A,dirt=0,data=3\n"},
                                        {restored, "evt:camid=0,id=3350A,dirt=0,data=2\n", 2},
                                        {"Restore AE for cam 0", ""},
                                        streamOn},
                        Board_File("two-imx415.json"));
    ASSERT_TRUE(Ended_Well_Or_Only_Stalled_By_The_Save(r));
    EXPECT_TRUE(In_Order_Text(r.out, {"Save Sensor&ISP simple data To File ViL100.TXT Done!.", "To File ViL100.AAO Done",
                                      "Restore AE for cam 1", "Save Sensor&ISP simple data To File ViL000.TXT Done!.",
                                      "To File ViL000.AAO Done", "Restore AE for cam 0"}))
        << r.out;
    // In multi-camera operation every camera keeps its VIN channel writing, but the set-up holds
    // VIN's shadow before its idle poll, which stops the DMA: the poll ends at its first read.
    EXPECT_EQ(Numbers_After(r.out, "delay ms "), (std::vector<long>{0, 0}));
    for (const char *single : {"VinL00.RAW", "ViL101.RAW", "ViL001.RAW", "ViM100.RAW"})
        EXPECT_FALSE(fs::exists(r.dir / single)) << single;
    ASSERT_NE(r.journal, nullptr);
    const cJSON *rings = cJSON_GetObjectItemCaseSensitive(r.journal.get(), "rings");
    const cJSON *disagreements = cJSON_GetObjectItemCaseSensitive(rings, "disagreements");
    EXPECT_EQ(cJSON_GetArraySize(disagreements), 0) << Json_Text(disagreements);
    struct dump_case {
        u32 camera, frames;
        const char *stem;
    } cases[] = {{1, 3, "ViL100"}, {0, 2, "ViL000"}};
    for (const dump_case &c : cases) {
        SCOPED_TRACE(c.stem);
        const std::string raw = Read_File((r.dir / (std::string(c.stem) + ".RAW")).string());
        const std::string txt = Read_File((r.dir / (std::string(c.stem) + ".TXT")).string());
        ASSERT_EQ(raw.size(), c.frames * k_frameBytes);
        ASSERT_EQ(txt.size(), 1600u);
        EXPECT_EQ(Txt_Value(txt, 0), static_cast<long>(c.camera));
        EXPECT_FALSE(Read_File((r.dir / (std::string(c.stem) + ".AAO")).string()).empty());
        // The camera's VIN channel wrote its slots into the PL raw dump area 0x80000000, one pass
        // of consecutive frames of that camera; the file holds exactly those bytes.
        std::vector<slot_write> w;
        for (const slot_write &x : Ring_Writes(r.journal.get(), c.camera))
            if (x.addr >= 0x80000000u && x.addr < 0x84000000u) w.push_back(x);
        ASSERT_EQ(w.size(), c.frames);
        for (u32 i = 0; i < c.frames; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(w[i].camera, c.camera);
            EXPECT_EQ(w[i].slot, i);
            EXPECT_EQ(w[i].addr, 0x80000000u + i * k_frameBytes);
            EXPECT_EQ(w[i].frame, w[0].frame + i);
            EXPECT_EQ(Hex64(Fnv(raw, static_cast<size_t>(i) * k_frameBytes, k_frameBytes)), w[i].digest);
        }
        // One write-done bit of the channel, on the camera's own events.
        u32 done = 0, other = 0;
        for (const journal_event &e : Journal_Events(r.journal.get())) {
            if ((e.status & (1u << c.camera)) == 0 || e.id != 1) continue;
            (e.camera == c.camera ? done : other)++;
        }
        EXPECT_EQ(done, 1u);
        EXPECT_EQ(other, 0u);
    }
}

// Two sensors: a raw dump asked for camera 1 while camera 0's is being saved is refused with a
// line naming why (one dump at a time), not dropped unsaid; camera 0's files are written whole and
// none of camera 1's.
TEST(DumpsRun, ADumpAskedWhileAnotherIsSavedIsRefusedWithALine)
{
    const std::string size = ",fps=30,pWidth=1920,pHeight=1080\n";
    run_result r = Run_Dump("raw2cam_busy", {{"", "set:camid=0" + size + "set:camid=1" + size + "start\n"},
                                             {"ShowFps: Camera[1]",
                                              "evt:camid=0,id=3350A,dirt=0,data=8\nevt:camid=1,id=3350A,dirt=0,data=2\n"},
                                             {"Restore AE for cam 0", ""},
                                             {"ShowFps: Camera[0]", "stop\nexit\n", 2}},
                        Board_File("two-imx415.json"));
    ASSERT_TRUE(Ended_Well_Or_Only_Stalled_By_The_Save(r));
    EXPECT_NE(r.out.find("CID:1, raw dump of 2 frames refused: a raw dump is still being saved"), std::string::npos)
        << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    EXPECT_EQ(Read_File((r.dir / "ViL000.RAW").string()).size(), 8 * k_frameBytes);
    EXPECT_FALSE(fs::exists(r.dir / "ViL100.RAW"));
}

// Two sensors: while camera 1 saves its 8-frame dump (hundreds of milliseconds of copying on its
// own request thread), the shared input keeps running, so camera 0 loses no frame: every frame of
// camera 0 the board ran from before the dump to the end has its statistics, and camera 0 reports
// no dropped frame. (Stopping the input for the whole save dropped frames of both.)
TEST(DumpsRun, ASaveOnOneCameraLeavesTheOtherCamerasFramesWhole)
{
    const std::string size = ",fps=30,pWidth=1920,pHeight=1080\n";
    run_result r = Run_Dump("raw2cam_save", {{"", "set:camid=0" + size + "set:camid=1" + size + "start\n"},
                                             {"ShowFps: Camera[1]", "evt:camid=1,id=3350A,dirt=0,data=8\n"},
                                             {"Restore AE for cam 0", ""},
                                             {"ShowFps: Camera[0]", "stop\nexit\n", 2}},
                            Board_File("two-imx415.json"));
    ASSERT_TRUE(Ended_Well_Or_Only_Stalled_By_The_Save(r));
    ASSERT_NE(r.out.find("To File ViL100.RAW Done!"), std::string::npos) << "the save ran";
    // A host so loaded that the save held the results past the stall limit also holds camera 0's
    // request thread behind its frames: what camera 0 lost is judged where the save kept time.
    if (r.status != 0) {
        RecordProperty("cameraZeroNotJudged", "the save outlasted the stall limit");
        return;
    }
    // Camera 1's own request thread spends the save copying: on a loaded two-core host it may drop
    // some of its own frames meanwhile, which is no loss the shared input caused.
    EXPECT_EQ(r.out.find("WARN: cam 0 msg"), std::string::npos) << "camera 0's frames were dropped";
    // A busy host's hiccup of a few frames is given up (their settings could no longer reach the
    // hardware); a save that held camera 0 back would give up the frames of its whole hold.
    const std::string drop = "cam 0: Drop (";
    for (size_t at = r.out.find(drop); at != std::string::npos; at = r.out.find(drop, at + 1)) {
        unsigned first = 0, last = 0;
        ASSERT_EQ(sscanf(r.out.c_str() + at + drop.size(), "%u ~ %u", &first, &last), 2);
        EXPECT_LE(last - first, 4u) << "camera 0 gave up frames " << first << " ~ " << last;
    }
    ASSERT_NE(r.journal, nullptr);
    std::vector<u32> stats;
    for (const journal_event &e : Journal_Events(r.journal.get()))
        if (e.camera == 0 && (e.status & 0x1000u) != 0) stats.push_back(e.frame);
    ASSERT_GE(stats.size(), 40u);
    for (size_t i = 1; i < stats.size(); ++i) EXPECT_EQ(stats[i], stats[i - 1] + 1) << "after frame " << stats[i - 1];
}

// A card that takes three seconds to start taking a file (a FIFO whose reader waits that long,
// then reads it all), read on a thread of its own from the run's folder.
class slow_card {
public:
    slow_card(const fs::path &file, size_t bytes) : m_bytes(bytes)
    {
        if (mkfifo(file.c_str(), 0600) != 0) return;
        // Read and write: the open does not wait for the writer, and its close is no end of file.
        m_fd = open(file.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (m_fd >= 0) m_reader = std::thread([this] { Read(); });
    }
    ~slow_card()
    {
        m_stop = true;
        if (m_reader.joinable()) m_reader.join();
        if (m_fd >= 0) close(m_fd);
    }
    bool ready() const { return m_fd >= 0; }
    size_t taken() const { return m_taken.load(); }

private:
    void Read()
    {
        const auto start = std::chrono::steady_clock::now();
        std::vector<char> buf(1 << 16);
        while (!m_stop && m_taken.load() < m_bytes) {
            if (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
                // The card's delay: the stimulus, not a wait for anything.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = read(m_fd, buf.data(), buf.size());
            if (n > 0) m_taken += static_cast<size_t>(n);
        }
    }
    size_t m_bytes;
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_taken{0};
    std::thread m_reader;
};

// Two sensors, camera 0 streaming video: camera 1 saves two raw frames to a slow card. The file's
// copy and write hold nothing the other camera needs, so camera 0 loses no frame (the board wrote
// every frame of it into a buffer the firmware took back), and any frame a loaded host does lose is
// counted in camera 0's frame-rate lines. (The write held the register images: camera 0's frames
// stopped for as long as the card took.)
TEST(DumpsRun, ASaveToASlowCardLosesNoFrameOfTheOtherCamera)
{
    std::unique_ptr<slow_card> card;
    command_stage save{"ShowFps: Camera[1]", "evt:camid=1,id=3350A,dirt=0,data=2\n"};
    save.gate = [&card] {
        card = std::make_unique<slow_card>(Newest_Run("slowcard") / "ViL100.RAW", 2 * k_frameBytes);
        return true;
    };
    run_result r = Run_Dump("slowcard",
                            {{"", "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=640,vHeight=480,vFmt=NV12\n"
                                  "set:camid=1,fps=30,pWidth=1920,pHeight=1080\nstart\n"},
                             save,
                             {"Restore AE for cam 1", ""},
                             {"ShowFps: Camera[0]", "", 2},
                             Stop_When_Frames_Flow()},
                            Board_File("two-imx415.json"));
    ASSERT_TRUE(card != nullptr && card->ready());
    const size_t taken = card->taken();
    card.reset();
    ASSERT_TRUE(Ended_Well_Or_Only_Stalled_By_The_Save(r));
    EXPECT_EQ(taken, 2 * k_frameBytes);
    EXPECT_NE(r.out.find("To File ViL100.RAW Done!"), std::string::npos) << "the save ran whole";
    ASSERT_NE(r.journal, nullptr);
    const std::vector<u32> dq = Dequeued_Stamps(r.journal.get(), 0, 0x18);
    ASSERT_GE(dq.size(), 60u);
    const std::vector<u32> fps = Fps_Frames(r.out);
    ASSERT_FALSE(fps.empty());
    u32 longestGap = 0, missingShown = 0;
    for (size_t i = 1; i < dq.size(); ++i) {
        ASSERT_GT(dq[i], dq[i - 1]);
        longestGap = std::max(longestGap, dq[i] - dq[i - 1] - 1);
        if (dq[i] < fps.back()) missingShown += dq[i] - dq[i - 1] - 1;
    }
    const fps_losses shown = Fps_Losses(r.out, 0, fps.back());
    EXPECT_GE(shown.lost + shown.dropped, missingShown) << "frames lost uncounted";
    // A loaded host may lose a few frames of its own here and there; the held images lost camera
    // 0's frames for most of the card's delay (24 in a row here).
    if (k_realTimeBuild) {
        EXPECT_LT(longestGap, 8u) << "frames camera 0 lost in a row";
        EXPECT_EQ(Count_Of(r.out, "camera 0 delivered no frame"), 0u);
    }
}

// A DOL2 camera's dump: the long and the middle exposure on channels 0 and 1, saved as the
// parameter file of a two-exposure camera, the statistics, the register file, then the long and
// the middle RAW file, each holding exactly its channel's slots.
TEST(DumpsRun, ADol2DumpSavesBothExposuresInOrder)
{
    run_result r = Run_Dump("dol2", {{"", "set:camid=0,hdr=1,fps=15,pWidth=1920,pHeight=1080\nstart\n"},
                                     {"ShowFps: Camera[0]", "evt:camid=0,id=3350A,dirt=0,data=2\n"},
                                     {"Restore AE for cam 0", ""}, Stop_When_Frames_Flow()},
                            Board_File("dummy-hdr.json"));
    ASSERT_TRUE(Ended_Well_Or_Only_Stalled_By_The_Save(r));
    EXPECT_TRUE(In_Order_Text(r.out, {"Save Sensor&ISP simple data To File VinL00.TXT Done!.", "To File VinL00.AAO Done",
                                      "VinL00.REG", "save file VinL00.RAW size: 8294400",
                                      "save file VinM00.RAW size: 8294400", "Restore AE for cam 0"}))
        << r.out;
    // The stream's own long-exposure ring keeps running, but the set-up's shadow hold stops VIN's
    // DMA before its idle poll, and the save polls with VIN stopped around the event: both find the
    // DMA idle at once.
    EXPECT_EQ(Numbers_After(r.out, "delay ms "), std::vector<long>{0});
    EXPECT_EQ(Numbers_After(r.out, "idma dump status idle delay_ms = "), std::vector<long>{0});
    EXPECT_EQ(r.out.find("idma dump status busy"), std::string::npos);
    EXPECT_EQ(Read_File((r.dir / "VinL00.TXT").string()).size(), 1664u);
    EXPECT_FALSE(Read_File((r.dir / "VinL00.REG").string()).empty());
    ASSERT_NE(r.journal, nullptr);
    u32 lines[2] = {};
    double mean[2] = {};
    for (u32 c : {0u, 1u}) {
        SCOPED_TRACE(c);
        const std::string raw = Read_File((r.dir / (c == 0 ? "VinL00.RAW" : "VinM00.RAW")).string());
        ASSERT_EQ(raw.size(), 2u * k_frameBytes);
        // The dump's pass among the channel's writes (the stream's own ring runs before and after
        // it): slots 0 and 1 of one ring, consecutive frames, the file's bytes.
        const std::vector<slot_write> w = Ring_Writes(r.journal.get(), c);
        u32 found = 0;
        for (size_t i = 0; i + 1 < w.size(); ++i) {
            const slot_write &a = w[i], &b = w[i + 1];
            if (a.slot != 0 || b.slot != 1 || a.bytes != k_frameBytes || b.addr != a.addr + k_frameBytes) continue;
            if (Hex64(Fnv(raw, 0, k_frameBytes)) != a.digest) continue;
            EXPECT_EQ(b.frame, a.frame + 1);
            EXPECT_EQ(Hex64(Fnv(raw, k_frameBytes, k_frameBytes)), b.digest);
            lines[c] = a.lines;
            ++found;
        }
        EXPECT_EQ(found, 1u);
        // The first frame's mean sample (16-bit, little-endian).
        for (size_t i = 0; i + 1 < k_frameBytes; i += 2) mean[c] += static_cast<u8>(raw[i]) | static_cast<u8>(raw[i + 1]) << 8;
        mean[c] /= k_frameBytes / 2.0;
    }
    // Each file holds its own exposure: the middle one's fewer lines, and its darker picture.
    EXPECT_GT(lines[0], lines[1]);
    EXPECT_GT(lines[1], 0u);
    EXPECT_LT(mean[1], 0.9 * mean[0]) << "long " << mean[0] << ", middle " << mean[1];
}

// Output dumps on a 1920 x 1080 camera streaming NV12 on its output 0: a YUV 4:2:0 dump of two
// frames, then an RGB24 dump of three, then one of the motion-vector buffer; each file holds
// exactly what the simulated ISP wrote into the dump's slots (stamped consecutive frames), the
// channels raise one done bit each and the camera streams on.
TEST(DumpsRun, OutputDumpsHoldTheSimulatedSlots)
{
    run_result r = Run_Dump(
        "vout", {{"", "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1920,vHeight=1080,vFmt=NV12\nstart\n"},
                 {"ShowFps: Camera[0]", "evt:camid=0,id=31A03,dirt=0,data=2\n"},
                 {",frame number 2,isInterAfbcBufPending", "evt:camid=0,id=31A08,dirt=0,data=3\n"},
                 {", frame number 3", "evt:camid=0,id=31A0B,dirt=0,data=4\nevt:camid=0,id=31A0C,dirt=0,data=1\n"},
                 {",frame number 1", "evt:camid=0,id=31A0B,dirt=0,data=6\nevt:camid=0,id=31A0C,dirt=0,data=1\n"},
                 {"The NR info type is not supported", ""},
                 {"ShowFps: Camera[0]", ""},
                 Stop_When_Frames_Flow()});
    ASSERT_TRUE(Ended_Well_Or_Only_Stalled_By_The_Save(r));
    ASSERT_NE(r.journal, nullptr);
    constexpr u32 k_y = 1920u * 1080u;
    // YUV: Y0 UV0 Y1 UV1 of two consecutive frames, luma from channel 16, chroma from 17.
    const std::string yuv = Read_File((r.dir / "Y4200A00.yuv").string());
    ASSERT_EQ(yuv.size(), 6220800u);
    EXPECT_FALSE(Read_File((r.dir / "Y4200A00.AAO").string()).empty());
    EXPECT_FALSE(Read_File((r.dir / "Y4200A00.REG").string()).empty());
    const std::vector<slot_write> luma = Ring_Writes(r.journal.get(), 16), chroma = Ring_Writes(r.journal.get(), 17);
    ASSERT_EQ(luma.size(), 2u);
    ASSERT_EQ(chroma.size(), 2u);
    EXPECT_EQ(chroma[0].addr - luma[0].addr, 4147200u) << "the chroma ring after both luma frames";
    for (u32 i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(luma[i].slot, i);
        EXPECT_EQ(luma[i].frame, luma[0].frame + i);
        EXPECT_EQ(chroma[i].frame, luma[i].frame);
        const size_t at = static_cast<size_t>(i) * (k_y + k_y / 2);
        EXPECT_EQ(Hex64(Fnv(yuv, at, k_y)), luma[i].digest);
        EXPECT_EQ(Hex64(Fnv(yuv, at + k_y, k_y / 2)), chroma[i].digest);
        // The frame's stamp.
        u32 stamp = 0;
        memcpy(&stamp, yuv.data() + at, 4);
        EXPECT_EQ(stamp, luma[i].frame);
    }
    // RGB24: three frames of channel 13.
    const std::string rgb = Read_File((r.dir / "R240A00.rgb").string());
    ASSERT_EQ(rgb.size(), 3u * 6220800u);
    const std::vector<slot_write> w13 = Ring_Writes(r.journal.get(), 13);
    ASSERT_EQ(w13.size(), 3u);
    for (u32 i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(w13[i].slot, i);
        EXPECT_EQ(w13[i].frame, w13[0].frame + i);
        EXPECT_EQ(Hex64(Fnv(rgb, static_cast<size_t>(i) * 6220800u, 6220800u)), w13[i].digest);
    }
    // The motion vectors: the channel's one slot of 17,280 bytes, the sim's pattern of the frame
    // that raised the bit; type 6 has no buffer and leaves nothing pending.
    const std::string mv = Read_File((r.dir / "MVDMV00.raw").string());
    ASSERT_EQ(mv.size(), 17280u);
    const std::vector<slot_write> w4 = Ring_Writes(r.journal.get(), 4);
    ASSERT_FALSE(w4.empty());
    bool matched = false;
    for (const slot_write &x : w4) matched = matched || Hex64(Fnv(mv, 0, mv.size())) == x.digest;
    EXPECT_TRUE(matched);
    EXPECT_FALSE(fs::exists(r.dir / "MVDMV01.raw"));
    EXPECT_TRUE(In_Order_Text(r.out, {"voutDumpType:4", "To File Y4200A00.AAO Done",
                                      "Save 4147200 byte from 0x", ",frame number 2,", "voutDumpType:3",
                                      "To File R240A00.AAO Done", "Save 18662400 byte from 0x",
                                      "MVD MV Info Dump Mode!", "idma dump status idle delay_ms = 0",
                                      "Save 17280 byte from 0x", "Not Support Dump mode!!",
                                      "The NR info type is not supported"}));
    // Each dump's done bit once; the stream's frames kept coming after the last save.
    u32 rgbDone = 0, yuvDone = 0;
    for (const journal_event &e : Journal_Events(r.journal.get())) {
        if (e.id != 1) continue;
        rgbDone += (e.status & 0x2000u) != 0;
        yuvDone += (e.status & 0x10000u) != 0;
    }
    EXPECT_EQ(rgbDone, 1u);
    EXPECT_EQ(yuvDone, 1u);
    const cJSON *rings = cJSON_GetObjectItemCaseSensitive(r.journal.get(), "rings");
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(rings, "disagreements")), 0);
}

}  // namespace

namespace {

// A run with the start-up pattern: the camera's input is the generator's eight bars, which the
// app's frame dump shows in order with their edges at multiples of width / 8; the simulated ISP
// generated them from the words the generator block wrote (method 1, no shift).
TEST(DumpsRun, TheStartUpPatternReachesTheOutputAsEightBars)
{
    // The dump is asked for once the first frame-rate line is out (the pattern frames flow) and
    // the camera stopped once the application wrote it, however slowly a sanitizer build on a
    // loaded machine runs.
    // The default board, with every frame's latched words in the record. CCM is bypassed after
    // the start: the shipped matrix takes back the imx415's colour crosstalk, which the generator's
    // bars have not (through it the blue bar's luma falls by 4 codes).
    const std::string board = R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714"}],"timing":{"delayScale":0},
                                  "scene":{},"faults":{},"isp":{"recordStats":true}})";
    run_result r = Run_Lumacam_In_Test(
        "tpg", {.boardJson = board,
                .recordKeep = k_recordKeepShort,
                .timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 240),
                .poll = std::chrono::milliseconds(10),
                .stages = {{"", "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1920,vHeight=1080,vFmt=NV12,"
                                "tpgTestMode=1\nstart\nevt:camid=0,id=30802,dirt=0,data=1\n"},
                           {"ShowFps: Camera[0], Stream[0]", "dump:camid=0,num=1,period=0\n"},
                           {"Dumped image:", "stop\nexit\n"}}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("tpgTestMode=1"), std::string::npos);
    std::string frame;
    for (const auto &e : fs::directory_iterator(r.dir / "simroot" / "mnt"))
        if (e.path().filename().string().rfind("nv12_1920_1080_id_0_", 0) == 0) frame = Read_File(e.path().string());
    ASSERT_EQ(frame.size(), 1920u * 1080u * 3u / 2u);
    // Luma of white, yellow, cyan, green, magenta, red, blue, black through the colour conversion
    // the firmware programs (BT.709 full range: 218, 732, 74 of 1024), and through the colour
    // lookup before it when the frame latched it on: the start-up pattern mode turns it on with
    // the default cube from the first per-frame batch, and the bars are its corners (full scale
    // 4092). The frame's own record says which (its number in the first bytes of the dump).
    ASSERT_NE(r.journal, nullptr);
    u32 dumped = 0;
    memcpy(&dumped, frame.data(), sizeof dumped);
    int lookupOn = -1;
    const cJSON *latched = nullptr;
    cJSON_ArrayForEach(latched, cJSON_GetObjectItemCaseSensitive(cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(
                                                                                      r.journal.get(), "engine"),
                                                                                  0),
                                                                 "latched"))
    {
        if (static_cast<u32>(cJSON_GetObjectItemCaseSensitive(latched, "frame")->valuedouble) == dumped)
            lookupOn = cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(latched, "clut")) ? 1 : 0;
    }
    ASSERT_NE(lookupOn, -1) << "no latched record of frame " << dumped;
    int want[8] = {255, 237, 201, 183, 73, 55, 19, 0};
    if (lookupOn == 1) {
        static constexpr s32 k_bars[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                             {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
        auto point = [](u32 j) { return static_cast<double>(uCLUT20_1D_LUT[j]); };
        auto node = [](u32 i, u32 j, u32 k, u32 c) { return uCLUT20_3D_LUT[((i * 17u + j) * 17u + k) * 3u + c]; };
        for (u32 b = 0; b < 8; ++b) {
            const s32 in[3] = {4092 * k_bars[b][0], 4092 * k_bars[b][1], 4092 * k_bars[b][2]};
            s32 rgb[3];
            Clut_Reference(point, node, in, rgb);
            const s32 y12 = (218 * rgb[0] + 732 * rgb[1] + 74 * rgb[2] + 512) >> 10;
            want[b] = std::min(255, (y12 + 8) >> 4);
        }
    }
    SCOPED_TRACE(lookupOn == 1 ? "colour lookup on" : "colour lookup off");
    for (u32 row : {100u, 540u, 1000u}) {
        const u8 *y = reinterpret_cast<const u8 *>(frame.data()) + static_cast<size_t>(row) * 1920u;
        for (u32 b = 0; b < 8; ++b) {
            SCOPED_TRACE("row " + std::to_string(row) + " bar " + std::to_string(b));
            EXPECT_NEAR(y[240 * b + 120], want[b], 3);
            // The edge to the next bar within 2 pixels of its place.
            if (b < 7) {
                u32 edge = 0;
                for (u32 x = 240 * b + 120; x < 240 * (b + 1) + 120 && edge == 0; ++x)
                    if (std::abs(y[x] - want[b]) > std::abs(y[x] - want[b + 1])) edge = x;
                EXPECT_NEAR(static_cast<double>(edge), 240.0 * (b + 1), 2.0);
            }
        }
    }
    const cJSON *patterns = cJSON_GetObjectItemCaseSensitive(r.journal.get(), "patterns");
    ASSERT_EQ(cJSON_GetArraySize(patterns), 1);
    const cJSON *p = cJSON_GetArrayItem(patterns, 0);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(p, "camera")->valuedouble, 0);
    const cJSON *frames = cJSON_GetObjectItemCaseSensitive(p, "frames");
    ASSERT_GT(cJSON_GetArraySize(frames), 3);
    for (int i = 0; i < cJSON_GetArraySize(frames); ++i) {
        const cJSON *f = cJSON_GetArrayItem(frames, i);
        EXPECT_EQ(cJSON_GetArrayItem(f, 0)->valuedouble, i + 1.0);  // every frame from the first
        EXPECT_EQ(cJSON_GetArrayItem(f, 1)->valuedouble, 1.0);      // method 1
        EXPECT_EQ(cJSON_GetArrayItem(f, 2)->valuedouble, 0.0);      // no shift at start-up
    }
}

}  // namespace

namespace {

// The frame numbers of camera 0's ShowFps lines printed after the last `after` line.
std::vector<long> Fps_Frames_After(const std::string &out, const std::string &after)
{
    std::vector<long> v;
    const size_t from = out.rfind(after);
    if (from == std::string::npos) return v;
    const std::string key = "ShowFps: Camera[0], Stream[";
    for (size_t at = out.find(key, from); at != std::string::npos; at = out.find(key, at + 1)) {
        const size_t f = out.find("Frame[", at);
        if (f != std::string::npos) v.push_back(std::strtol(out.c_str() + f + 6, nullptr, 10));
    }
    return v;
}

// The bar (0 white ... 7 black) an RGB pixel is nearest.
u32 Nearest_Bar(const u8 *px)
{
    static const int k_bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                     {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    u32 best = 0;
    long bestD = -1;
    for (u32 b = 0; b < 8; ++b) {
        long d = 0;
        for (u32 k = 0; k < 3; ++k) d += (px[k] - k_bars[b][k]) * (px[k] - k_bars[b][k]);
        if (bestD < 0 || d < bestD) {
            bestD = d;
            best = b;
        }
    }
    return best;
}

// The line of the zero-shutter-lag store's set-up (its frame): the ring runs from then.
const std::string k_zslStore = "ISP_VIN20_API_Sensor_Raw_Dump_Cfg, FrameN:7";

// Starts the camera with its set line, stores into the zero-shutter-lag ring by storeEvents once
// it streams, takes the snapshot once the ring has taken well over its seven frames, leaves after
// the save and streams on: run with its directory and board set.
run_result Zsl_Snapshot_Run(lumacam_run run, const std::string &setLine, const std::string &storeEvents)
{
    run.timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 300);
    run.recordKeep = k_recordKeepShort;
    run.poll = std::chrono::milliseconds(10);
    const std::filesystem::path out = run.dir / "stdout.txt";
    auto ringFull = [out] {
        const std::vector<long> f = Fps_Frames_After(Read_File(out.string()), k_zslStore);
        return f.size() >= 2 && f.back() - f.front() >= 12;
    };
    run.stages = {{"", setLine + "start\n"},
                  {"ShowFps: Camera[0]", storeEvents},
                  {k_zslStore, "evt:camid=0,id=33503,dirt=0,data=1\n", 1, ringFull},
                  {"Save 6220800 byte from 0x", "evt:camid=0,id=33502,dirt=0,data=0\n"},
                  {"VIN DMA restored", ""},
                  {"ShowFps: Camera[0]", ""},
                  Stop_When_Frames_Flow()};
    return Run_Lumacam_Process(run);
}

// Zero-shutter lag on the moving pattern (8 pixels a frame): the store fills the 7-slot ring
// without a done bit, the snapshot replays the slot three before the newest through the read
// channel and saves output 0 as RGB24 from it (its bars where that frame had them, not where the
// live pattern was), and leaving lets the camera stream on.
TEST(DumpsRun, AZslSnapshotSavesTheFrameThreeBeforeTheNewest)
{
    lumacam_run run;
    run.dir = std::filesystem::path(Test_Env_Dir()) / "zsl";
    run.board = Board_File("default.json");
    run_result r = Zsl_Snapshot_Run(run, "set:camid=0,fps=30,pWidth=1920,pHeight=1080,tpgTestMode=1\n",
                                    "evt:camid=0,id=33301,dirt=0,data=6\nevt:camid=0,id=33502,dirt=0,data=1\n");
    ASSERT_TRUE(r.error.empty()) << r.error << "\n" << r.out.substr(r.out.size() > 8000 ? r.out.size() - 8000 : 0);
    // The snapshot's save copies 6 MB on the request thread: a loaded or sanitized host can hold
    // the results past the stall limit meanwhile, which the watch reports; frames must come again.
    ASSERT_TRUE(Ended_Well_Or_Only_Stalled_By_The_Save(r));
    // (The state lines are at INFO, below what the run prints: the set-ups' own lines mark them.)
    EXPECT_TRUE(In_Order_Text(r.out, {k_zslStore, "ZSL snapshot of ring slot", "voutDumpType:3", "To File R240A00.AAO Done",
                                      "Save 6220800 byte from 0x", "idma status idle", "VIN DMA restored"}));
    const std::string rgb = Read_File((r.dir / "R240A00.rgb").string());
    ASSERT_EQ(rgb.size(), 6220800u);
    ASSERT_NE(r.journal, nullptr);
    const cJSON *rings = cJSON_GetObjectItemCaseSensitive(r.journal.get(), "rings");
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(rings, "disagreements")), 0);
    // The ring: pattern frames into slots 0 to 6 in turn, no write-done bit of channel 0.
    const std::vector<slot_write> w = Ring_Writes(r.journal.get(), 0);
    ASSERT_GE(w.size(), 7u);
    for (size_t i = 1; i < w.size(); ++i) {
        EXPECT_EQ(w[i].slot, (w[i - 1].slot + 1) % 7) << i;
        EXPECT_EQ(w[i].frame, w[i - 1].frame + 1) << i;
    }
    for (const journal_event &e : Journal_Events(r.journal.get())) EXPECT_EQ(e.status & 1u, 0u);
    // Every replayed frame came from slot d of the ring: the frame three before the newest.
    const slot_write &newest = w.back();
    const u32 d = newest.slot < 3 ? newest.slot + 4 : newest.slot - 3;
    const cJSON *replays = cJSON_GetObjectItemCaseSensitive(rings, "replays");
    ASSERT_GT(cJSON_GetArraySize(replays), 0);
    std::vector<u32> replayed;
    u32 offset = 0;
    for (int i = 0; i < cJSON_GetArraySize(replays); ++i) {
        const cJSON *row = cJSON_GetArrayItem(replays, i);
        auto at = [&](int k) { return static_cast<u32>(cJSON_GetArrayItem(row, k)->valuedouble); };
        EXPECT_EQ(at(2), 0u);
        EXPECT_EQ(at(5), d);
        EXPECT_EQ(at(6), newest.frame - 3);
        EXPECT_EQ(at(7), 2u) << "a pattern frame";
        offset = at(8);
        replayed.push_back(at(1));
    }
    // The saved frame is one of them, byte for byte what channel 13 wrote.
    const std::vector<slot_write> w13 = Ring_Writes(r.journal.get(), 13);
    ASSERT_EQ(w13.size(), 1u);
    EXPECT_NE(std::find(replayed.begin(), replayed.end(), w13[0].frame), replayed.end());
    EXPECT_EQ(Hex64(Fnv(rgb, 0, rgb.size())), w13[0].digest);
    // Its bars where the replayed frame had them: each bar's middle and both sides of its edge
    // (the live pattern has moved at least 24 pixels on by then).
    const u8 *row = reinterpret_cast<const u8 *>(rgb.data()) + 540u * 5760u;
    for (u32 b = 0; b < 8; ++b) {
        SCOPED_TRACE(b);
        const u32 edge = (offset + 240u * b) % 1920u;
        EXPECT_EQ(Nearest_Bar(row + 3u * ((edge + 120u) % 1920u)), b);
        EXPECT_EQ(Nearest_Bar(row + 3u * ((edge + 6u) % 1920u)), b);
        EXPECT_EQ(Nearest_Bar(row + 3u * ((edge + 1920u - 6u) % 1920u)), (b + 7u) % 8u);
    }
}

// Zero-shutter lag on the chart panning 1 % of the width a frame: the snapshot shows the chart
// where it stood at the replayed slot's source frame, not where it stood when the snapshot was
// replayed (some twenty frames later). The snapshot's green along a row of the chart's patches
// is matched against the scene's reflectance at each candidate frame; the best lies within one
// frame of the slot's source frame.
TEST(DumpsRun, AZslSnapshotShowsTheStoredFramesMoment)
{
    const std::string scene = R"({"chart":"colorchecker","timeline":[{"frame":1,"pan":0.01}]})";
    lumacam_run run;
    run.dir = std::filesystem::path(Test_Env_Dir()) / "zsl_pan";
    run.boardJson = R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714","impairments":{"distortion":0}}],"scene":)" +
                    scene + "}";
    run_result r = Zsl_Snapshot_Run(run, "set:camid=0,fps=30,pWidth=1920,pHeight=1080\n", "evt:camid=0,id=33502,dirt=0,data=1\n");
    ASSERT_TRUE(r.error.empty()) << r.error << "\n" << r.out.substr(r.out.size() > 8000 ? r.out.size() - 8000 : 0);
    ASSERT_TRUE(Ended_Well_Or_Only_Stalled_By_The_Save(r));
    const std::string rgb = Read_File((r.dir / "R240A00.rgb").string());
    ASSERT_EQ(rgb.size(), 6220800u);
    ASSERT_NE(r.journal, nullptr);
    const cJSON *replays = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(r.journal.get(), "rings"), "replays");
    ASSERT_GT(cJSON_GetArraySize(replays), 0);
    const cJSON *row0 = cJSON_GetArrayItem(replays, 0);
    const u32 shownAt = static_cast<u32>(cJSON_GetArrayItem(row0, 1)->valuedouble);
    const u32 source = static_cast<u32>(cJSON_GetArrayItem(row0, 6)->valuedouble);
    EXPECT_EQ(cJSON_GetArrayItem(row0, 7)->valuedouble, 0.0) << "a scene frame";
    ASSERT_GT(shownAt, source + 3) << "the snapshot is replayed well after its frame was stored";
    // The chart's first row of patches, through its middle.
    double rect[4] = {};
    ASSERT_TRUE(Sim_Scene_Patch_Rect(0, rect));
    const double y = (rect[1] + rect[3]) / 2;
    const u8 *row = reinterpret_cast<const u8 *>(rgb.data()) + static_cast<size_t>(y * 1080) * 5760u;
    cJSON *sceneJson = cJSON_Parse(scene.c_str());
    ASSERT_EQ(Sim_Scene_Start(sceneJson, "test"), 0);
    cJSON_Delete(sceneJson);
    auto match = [&](u32 frame) {
        const sim_scene_t at = Sim_Scene_At(1, frame);
        double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
        for (u32 x = 0; x < 1920; x += 2) {
            double refl[3];
            Sim_Scene_Reflectance(at, (x + 0.5) / 1920.0, y, refl);
            const double a = refl[1], b = row[3 * x + 1];
            sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b;
        }
        const double n = 960;
        return (sab - sa * sb / n) / std::sqrt(std::max(1e-12, (saa - sa * sa / n) * (sbb - sb * sb / n)));
    };
    u32 best = 0;
    double bestScore = -2;
    for (u32 f = source > 40 ? source - 40 : 1; f <= shownAt + 40; ++f) {
        const double m = match(f);
        if (m > bestScore) bestScore = m, best = f;
    }
    ASSERT_EQ(Sim_Scene_Start(nullptr, "test"), 0);
    std::printf("slot's source frame %u, replayed at %u, the snapshot matches frame %u (%.3f)\n", source, shownAt, best, bestScore);
    EXPECT_GT(bestScore, 0.8);
    EXPECT_LE(best, source + 1);
    EXPECT_GE(best + 1, source);
}

}  // namespace

namespace {

// A camera streaming RGB24 (output 0, channel 13) and NV12: a 5-frame RGB24 dump on the streaming
// output holds five consecutive frames, raises its done bit once and is saved once, while both
// streams' buffers keep coming in frame order through the dump and after it. The stream's own done
// bits of the frames before the dump (already in their frame records when the request comes, or
// still queued) neither stop the ring nor save it early.
TEST(DumpsRun, AnRgbDumpOnAStreamingOutputLeavesBothStreamsRunning)
{
    run_result r = Run_Dump(
        "vout2", {{"", "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1920,vHeight=1080,vFmt=RGB24,"
                       "v1Width=1920,v1Height=1080,v1Fmt=NV12\nstart\n"},
                  {"ShowFps: Camera[0]", "evt:camid=0,id=31A08,dirt=0,data=5\n"},
                  {"Save 31104000 byte from 0x", ""},
                  {"ShowFps: Camera[0]", "", 2},
                  Stop_When_Frames_Flow()});
    ASSERT_TRUE(Ended_Well_Or_Only_Stalled_By_The_Save(r));
    ASSERT_NE(r.journal, nullptr);
    EXPECT_EQ(Count_Of(r.out, "Save 31104000 byte from 0x"), 1u);
    const std::string rgb = Read_File((r.dir / "R240A00.rgb").string());
    ASSERT_EQ(rgb.size(), 5u * 6220800u);
    EXPECT_FALSE(fs::exists(r.dir / "R240A01.rgb"));
    // The streaming channel becomes a ring with the start's configuring write, before the reset
    // restarts it at slot 0: a loaded start may let a frame land in slot 0 first. The dump is the
    // pass after the restart: the last five writes.
    std::vector<slot_write> w13 = Ring_Writes(r.journal.get(), 13);
    ASSERT_GE(w13.size(), 5u);
    w13.erase(w13.begin(), w13.end() - 5);
    EXPECT_EQ(w13[0].slot, 0u);
    for (u32 i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(w13[i].slot, i);
        EXPECT_EQ(w13[i].frame, w13[0].frame + i);
        EXPECT_EQ(Hex64(Fnv(rgb, static_cast<size_t>(i) * 6220800u, 6220800u)), w13[i].digest);
    }
    u32 done = 0;
    for (const journal_event &e : Journal_Events(r.journal.get()))
        if (e.id == 1 && (e.status & 0x2000u) != 0 && e.frame >= w13[0].frame && e.frame <= w13[4].frame) ++done;
    EXPECT_EQ(done, 1u) << "the dump's one done bit, no per-frame bit while it runs";
    // Both streams' dequeued buffers: in frame order, some after the save; in the plain build every
    // frame of the dump reached both.
    std::map<u32, std::vector<u32>> dq;
    const cJSON *cam = cJSON_GetArrayItem(cJSON_GetObjectItemCaseSensitive(r.journal.get(), "engine"), 0);
    const cJSON *stamps = cJSON_GetObjectItemCaseSensitive(cam, "dqStamps");
    for (const cJSON *s = stamps != nullptr ? stamps->child : nullptr; s != nullptr; s = s->next)
        dq[static_cast<u32>(cJSON_GetArrayItem(s, 0)->valuedouble)].push_back(
            static_cast<u32>(cJSON_GetArrayItem(s, 1)->valuedouble));
    ASSERT_EQ(dq.size(), 2u);
    for (const auto &[port, v] : dq) {
        SCOPED_TRACE(port);
        for (size_t i = 1; i < v.size(); ++i) EXPECT_GT(v[i], v[i - 1]) << i;
        ASSERT_FALSE(v.empty());
        EXPECT_GT(v.back(), w13[4].frame) << "frames after the dump";
        if (k_realTimeBuild) {
            for (u32 f = w13[0].frame; f <= w13[4].frame; ++f)
                EXPECT_NE(std::find(v.begin(), v.end(), f), v.end()) << "frame " << f;
        }
    }
    const cJSON *rings = cJSON_GetObjectItemCaseSensitive(r.journal.get(), "rings");
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(rings, "disagreements")), 0);
}

// A save whose file cannot take its bytes is a failure the user is told of: a line at ERROR naming
// the file and the bytes it holds, no "Done!" for it, and the exit status counts it. Each file is
// a link to /dev/full (it opens, and every write fails for want of space), made before the save
// or dump is asked for.
TEST(DumpsRun, ASaveThatCannotWriteItsFileFailsTheRunNamingTheFile)
{
    const std::string size = ",fps=30,pWidth=1920,pHeight=1080\n";
    struct save_case {
        const char *what;
        std::string board;
        std::vector<std::string> links;  // under the run's folder
        std::string setup, await, request;
        command_stage last;
        const char *file;  // as the failure line names it
    } cases[] = {
        {"single-camera raw save", Board_File("default.json"), {"VinL00.RAW"}, "set:camid=0" + size + "start\n",
         "ShowFps: Camera[0]", "evt:camid=0,id=3350A,dirt=0,data=2\n", Stop_When_Frames_Flow(), "VinL00.RAW"},
        {"two-camera raw save", Board_File("two-imx415.json"), {"ViL100.RAW"},
         "set:camid=0" + size + "set:camid=1" + size + "start\n", "ShowFps: Camera[1]",
         "evt:camid=1,id=3350A,dirt=0,data=2\n", Stop_When_Frames_Flow(), "ViL100.RAW"},
        // The video stream's dumps are named by frame: every name the run can reach is a full file.
        {"application image dump", Board_File("default.json"), {},
         "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=640,vHeight=480,vFmt=NV12\nstart\n",
         "ShowFps: Camera[0]", "dump:camid=0,num=1,period=1\n", Stop_Once([](const std::string &out) {
             return out.find("Write data to file /mnt/nv12_640_480_id_0_1_") != std::string::npos ||
                    out.find("Dumped image: /mnt/nv12_640_480") != std::string::npos;
         }),
         "/mnt/nv12_640_480_id_0_1_"},
    };
    cases[2].links.reserve(20001);
    for (int f = 0; f <= 20000; ++f) cases[2].links.push_back("simroot/mnt/nv12_640_480_id_0_1_" + std::to_string(f) + ".yuv");
    for (save_case &c : cases) {
        SCOPED_TRACE(c.what);
        command_stage ask{c.await, c.request};
        ask.gate = [&c] {
            const fs::path dir = Newest_Run("fullsave");
            for (const std::string &l : c.links) {
                std::error_code ec;
                fs::create_directories((dir / l).parent_path(), ec);
                fs::create_symlink("/dev/full", dir / l, ec);
            }
            return true;
        };
        const std::string awaitDone = c.what == std::string("application image dump") ? "" : "Restore AE for cam ";
        std::vector<command_stage> stages = {{"", c.setup}, ask};
        if (!awaitDone.empty()) stages.push_back({awaitDone, ""});
        stages.push_back(c.last);
        run_result r = Run_Lumacam_In_Test("fullsave", {.board = c.board,
                                                       .recordKeep = k_recordKeepShort,
                                                       .timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 240),
                                                       .poll = std::chrono::milliseconds(10),
                                                       .stages = std::move(stages)});
        const std::string failed = std::string("Write data to file ") + c.file;
        const size_t line = r.out.find(failed);
        ASSERT_NE(line, std::string::npos) << r.out;
        // The line is an error, and says how many bytes the file holds of how many.
        const size_t start = r.out.rfind('\n', line) + 1;
        const std::string text = r.out.substr(start, r.out.find('\n', line) - start);
        EXPECT_NE(text.find("ERROR"), std::string::npos) << text;
        EXPECT_NE(text.find(" bytes written"), std::string::npos) << text;
        EXPECT_EQ(r.out.find(std::string("To File ") + c.file + " Done!"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Dumped image: /mnt/nv12_640_480"), std::string::npos) << "a dump that wrote nothing";
        EXPECT_EQ(r.status, 218) << r.out;
        EXPECT_NE(r.out.find("could not be written whole"), std::string::npos) << r.out;
    }
}

}  // namespace
