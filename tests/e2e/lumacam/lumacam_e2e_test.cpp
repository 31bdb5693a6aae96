// The lumacam program run as a separate process on a simulated board: what it prints, its exit
// status, and what reached the simulated hardware (the simulation's journal.json).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ddr_image.h"
#include "isp_uapi.h"
#include "lumacam_e2e.h"
#include "params_json.h"
#include "test_build.h"
#include "test_env.h"
#include "test_text.h"
#include "tune_table.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;

constexpr u32 k_deinitRequest = 0x8001u;
constexpr u32 k_ctrlMultiCamera = 0xA002u, k_ctrlReady = 0xA004u, k_ctrlFormat = 0xA005u, k_ctrlStop = 0xA006u;

void Write_File(const fs::path &path, const std::string &text)
{
    fs::create_directories(path.parent_path().empty() ? fs::path(".") : path.parent_path());
    std::ofstream f(path, std::ios::binary);
    f << text;
}

std::string Source(const char *rel) { return std::string(LUMACAM_SOURCE_DIR) + "/" + rel; }

// Runs lumacam in this test's working folder with the board and a fresh simulation root; its
// standard error apart. A run that hangs is killed and fails the test (a sanitizer build runs each
// camera start several times slower, so it is given longer).
run_result Run_Lumacam(const std::vector<std::string> &args, const std::string &board = Board_File("default.json"))
{
    return Run_Lumacam_In_Test("run", {.args = args,
                                       .board = board,
                                       .inDir = false,
                                       .ownStderr = true,
                                       .timeout = std::chrono::seconds(k_realTimeBuild ? 60 : 110),
                                       .poll = std::chrono::milliseconds(10)});
}

// Runs lumacam as Run_Lumacam does (with -t when showFps), its commands from the stages through a
// pipe in a folder of its own.
run_result Run_Staged(std::vector<command_stage> stages, const std::string &board, bool showFps)
{
    static int count = 0;
    // Relative to the working folder: the program maps /tmp under the simulation root.
    const std::string name = "staged" + std::to_string(++count);
    std::vector<std::string> args = {"-f", name + "/cmds.txt"};
    if (showFps) args.insert(args.begin(), "-t");
    run_result r = Run_Lumacam_Process({.dir = fs::path(Test_Env_Dir()) / name,
                                        .args = args,
                                        .board = board,
                                        .inDir = false,
                                        .ownStderr = true,
                                        .timeout = std::chrono::seconds(k_realTimeBuild ? 60 : 300),
                                        .poll = std::chrono::milliseconds(10),
                                        .stages = std::move(stages)});
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err.substr(0, 4000);
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err.substr(0, 4000);
    return r;
}

// An example command file's commands as stages: those up to its "start", then, once the camera's
// first frame went through its sensor node, the rest. The file's sleep then runs while frames come,
// however long a sanitizer build on a loaded machine takes to its first frame (a camera stopped
// before it delivered a frame rightly fails the run).
std::vector<command_stage> Example_Stages(const std::string &text)
{
    const size_t start = text.find("\nstart\n");
    if (start == std::string::npos) return {{"", text}};
    return {{"", text.substr(0, start + 7)}, {", Sensor Node Done!", text.substr(start + 7)}};
}

// The setup's commands (ending in "start"), then "stop" and "exit" once the first result reached
// the application: its "Received Metadata" line, with the application's group at DEBUG (a camera
// stopped before it delivered a frame rightly fails the run).
std::vector<command_stage> Until_First_Result(const std::string &setup)
{
    return {{"", "log:levelMask=3333333333335\n" + setup}, {"Received Metadata: Camera 0, frameNum ", "stop\nexit\n"}};
}

// The texts appear in this order (each after the previous one).
::testing::AssertionResult In_Order(const std::string &text, const std::vector<std::string> &parts)
{
    size_t pos = 0;
    for (const auto &p : parts) {
        size_t at = text.find(p, pos);
        if (at == std::string::npos)
            return ::testing::AssertionFailure() << "missing or out of order: \"" << p << "\"\n" << text;
        pos = at + p.size();
    }
    return ::testing::AssertionSuccess();
}

// Seconds of the day of the first log line holding text ("YYYY_MM_DD hh:mm:ss.uuuuuu ..."); -1 if none.
double Log_Time(const std::string &out, const std::string &text)
{
    size_t at = out.find(text);
    if (at == std::string::npos) return -1;
    size_t line = out.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    unsigned h, m, s, us;
    if (sscanf(out.c_str() + line, "%*4u_%*2u_%*2u %2u:%2u:%2u.%6u", &h, &m, &s, &us) != 4) return -1;
    return h * 3600.0 + m * 60.0 + s + us / 1e6;
}

double Seconds_Between(const std::string &out, const std::string &a, const std::string &b)
{
    double ta = Log_Time(out, a), tb = Log_Time(out, b);
    if (ta < 0 || tb < 0) return -1;
    return tb >= ta ? tb - ta : tb + 86400 - ta;
}

std::string Last_Line(const std::string &out)
{
    std::string s = out;
    while (!s.empty() && s.back() == '\n') s.pop_back();
    size_t at = s.rfind('\n');
    return at == std::string::npos ? s : s.substr(at + 1);
}

// ioctl calls of the journal with this request code.
u32 Ioctls(const cJSON *journal, u32 request, const char *path = nullptr)
{
    u32 n = 0;
    const cJSON *calls = cJSON_GetObjectItemCaseSensitive(journal, "calls");
    for (const cJSON *c = calls != nullptr ? calls->child : nullptr; c != nullptr; c = c->next) {
        if (strcmp(cJSON_GetObjectItemCaseSensitive(c, "kind")->valuestring, "ioctl") != 0) continue;
        if (static_cast<u32>(cJSON_GetObjectItemCaseSensitive(c, "request")->valuedouble) != request) continue;
        if (path != nullptr && strcmp(cJSON_GetObjectItemCaseSensitive(c, "path")->valuestring, path) != 0) continue;
        n++;
    }
    return n;
}

std::vector<std::pair<u32, s32>> Controls(const cJSON *journal)
{
    std::vector<std::pair<u32, s32>> out;
    const cJSON *video = cJSON_GetObjectItemCaseSensitive(journal, "video");
    const cJSON *ctrls = cJSON_GetObjectItemCaseSensitive(video, "controls");
    for (const cJSON *c = ctrls != nullptr ? ctrls->child : nullptr; c != nullptr; c = c->next)
        out.emplace_back(static_cast<u32>(cJSON_GetObjectItemCaseSensitive(c, "id")->valuedouble),
                         static_cast<s32>(cJSON_GetObjectItemCaseSensitive(c, "value")->valuedouble));
    return out;
}

std::vector<u32> Subscriptions(const cJSON *journal)
{
    std::vector<u32> out;
    const cJSON *video = cJSON_GetObjectItemCaseSensitive(journal, "video");
    const cJSON *subs = cJSON_GetObjectItemCaseSensitive(video, "subscriptions");
    for (const cJSON *c = subs != nullptr ? subs->child : nullptr; c != nullptr; c = c->next)
        out.push_back(static_cast<u32>(cJSON_GetObjectItemCaseSensitive(c, "id")->valuedouble));
    return out;
}

double Counted(const cJSON *journal, const char *what)
{
    return cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(journal, "counts"), what)->valuedouble;
}

// At the end only the memory device's descriptor and the dma-heap node (each allocator family
// opens it once and keeps it for the process) are open; nothing else leaks.
void Expect_Clean_End(const cJSON *journal)
{
    ASSERT_NE(journal, nullptr);
    // The exit's platform de-initialisation is the memory device's last request; the ISP node's
    // reset of the first camera in the process is the only other one.
    const u32 deinits = Ioctls(journal, k_deinitRequest, "/dev/ISP-Mem");
    EXPECT_GE(deinits, 1u);
    EXPECT_LE(deinits, 2u);
    const cJSON *lastMem = nullptr;
    const cJSON *memCalls = cJSON_GetObjectItemCaseSensitive(journal, "calls");
    for (const cJSON *c = memCalls != nullptr ? memCalls->child : nullptr; c != nullptr; c = c->next)
        if (strcmp(cJSON_GetObjectItemCaseSensitive(c, "kind")->valuestring, "ioctl") == 0 &&
            strcmp(cJSON_GetObjectItemCaseSensitive(c, "path")->valuestring, "/dev/ISP-Mem") == 0)
            lastMem = c;
    ASSERT_NE(lastMem, nullptr);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(lastMem, "request")->valuedouble, k_deinitRequest);
    const cJSON *open = cJSON_GetObjectItemCaseSensitive(journal, "open");
    u32 memDevices = 0, heapNodes = 0, others = 0;
    for (const cJSON *o = open != nullptr ? open->child : nullptr; o != nullptr; o = o->next) {
        const std::string path = cJSON_GetObjectItemCaseSensitive(o, "path")->valuestring;
        (path == "/dev/ISP-Mem" ? memDevices : path == "/dev/dma_heap/linux,cma" ? heapNodes : others)++;
    }
    EXPECT_EQ(memDevices, 1u) << cJSON_Print(open);
    EXPECT_EQ(others, 0u) << cJSON_Print(open);
    EXPECT_LE(heapNodes, 2u) << cJSON_Print(open);
    EXPECT_EQ(Counted(journal, "liveAllocations"), 0);
    EXPECT_EQ(Counted(journal, "mappings"), 0);
    EXPECT_EQ(Counted(journal, "listings"), 0);
}

const char k_banner[] = "\n------------------------------------------------\n\tFirmware Version 2.0\n\tBuild Time:\t";

TEST(LumacamRun, HelpPrintsTheBannerAndUsageAndExitsAfterThePlatformRequest)
{
    run_result r = Run_Lumacam({"-h"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(k_banner, 0), 0u) << r.out;
    EXPECT_TRUE(In_Order(r.out, {"--", "\n------------------------------------------------\n\n", "Usage: lumacam  [options]",
                                 "    -h               print help usage", "    -f [filename]    load commands from file",
                                 "Commands List:", "[e.g.] set:camid=0,fps=30,pWidth=1920,pHeight=1080",
                                 "[e.g.] set:camid=0,fps=15,pWidth=1920,pHeight=1080,vWidth=1920,vHeight=1080,vFmt=NV12",
                                 "[e.g.] start", "bit 0 (LOG_ISP_GROUP_STATS)", "bit 50 (LOG_ISP_GROUP_YTNR)"}));
    EXPECT_EQ(r.out.find(" --- App start to run ---"), std::string::npos);
    EXPECT_NE(Last_Line(r.out).find("exited"), std::string::npos) << Last_Line(r.out);
    Expect_Clean_End(r.journal.get());
}

// Without -f (or with -f and no name) and without another command source nothing would ever give
// the run a command: it prints the usage and ends at once, not idles for ever.
TEST(LumacamRun, WithoutACommandSourceItPrintsTheUsageAndEndsAtOnce)
{
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, std::vector<std::string>{"-f"}}) {
        SCOPED_TRACE(args.empty() ? "no option" : args[0]);
        const run_result r = Run_Lumacam_In_Test("no_source", {.args = args,
                                                               .inDir = false,
                                                               .ownStderr = true,
                                                               .timeout = std::chrono::seconds(30),
                                                               .poll = std::chrono::milliseconds(10)});
        EXPECT_EQ(r.status, 234) << r.out << r.err;  // -22
        EXPECT_FALSE(r.signalled);
        EXPECT_TRUE(In_Order(r.out, {k_banner, "no command source: give a command file with -f, or -n, -c, -m or -s\n",
                                     "Usage: lumacam  [options]", "    -f [filename]    load commands from file"}));
        EXPECT_EQ(r.out.find(" --- App start to run ---"), std::string::npos) << r.out;
        if (!args.empty()) {
            EXPECT_NE(r.err.find("option requires an argument -- 'f'"), std::string::npos) << r.err;
        }
        EXPECT_NE(Last_Line(r.out).find("exited"), std::string::npos) << r.out;
        Expect_Clean_End(r.journal.get());
    }
}

// A command file whose "set" lines were all refused starts nothing: the run is no success.
TEST(LumacamRun, ARunWhoseSetLinesWereAllRefusedEndsNonZeroSayingNoCameraWasStarted)
{
    Write_File("refused_set.txt", "set:camid=0,fps=500,pWidth=1920,pHeight=1080\nstart\nstop\nexit\n");
    const run_result r = Run_Lumacam({"-f", "refused_set.txt"});
    EXPECT_EQ(r.status, 218) << r.out;  // -38
    EXPECT_TRUE(In_Order(r.out, {"Got valid cmdline(6): start", "Got valid cmdline(5): exit", "Daemon is exiting...",
                                 "exit status -38: no camera was started\n", "exited"}));
    EXPECT_EQ(r.out.find("camera 0 start"), std::string::npos) << r.out;
    Expect_Clean_End(r.journal.get());
}

// "stop" drops every camera's set line: a "start" after it without a new one starts nothing, says
// so, and the run is no success.
TEST(LumacamRun, AStartAfterStopWithoutASetLineSaysItStartsNothingAndEndsNonZero)
{
    Write_File("start_after_stop.txt",
               "set:camid=0,fps=30,pWidth=1280,pHeight=720\nstart\nsleep:time=1\nstop\nstart\nsleep:time=1\nstop\nexit\n");
    const run_result r = Run_Lumacam({"-f", "start_after_stop.txt"});
    EXPECT_EQ(r.status, 218) << r.out;  // -38
    EXPECT_TRUE(In_Order(r.out, {"camera 0 started", "camera 0 stopped", "start: no camera is configured",
                                 "exit status -38: a start found no camera configured"}))
        << r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    Expect_Clean_End(r.journal.get());
}

// A frame engine paused for 5 s: the camera is reported once, naming the last frame it delivered,
// and again when its frames come back; the run's exit status counts the stall.
TEST(LumacamRun, AFiveSecondPauseIsReportedWhenItBeginsAndEndsAndTheExitStatusCountsIt)
{
    const std::string board = R"({"ports": [{"port": 0, "sensor": "imx415"}],)"
                              R"( "faults": {"schedule": [{"frame": 10, "kind": "pause", "ms": 5000}]}})";
    const std::string warned = "camera 0 delivered no frame for 2 s after frame ";
    const std::string back = "camera 0 delivers frames again: frame ";
    const run_result r = Run_Lumacam_In_Test(
        "pause", {.boardJson = board,
                  .recordKeep = k_recordKeepShort,
                  .timeout = std::chrono::seconds(k_realTimeBuild ? 60 : 300),
                  .stages = Stream_Until("set:camid=0,fps=30,pWidth=1920,pHeight=1080\nstart\n", {warned, back})});
    EXPECT_EQ(r.status, 218) << r.out;  // -38
    EXPECT_NE(r.out.find("lumacam-sim: fault: camera 0 frame 10: pause"), std::string::npos) << r.out;
    EXPECT_TRUE(In_Order(r.out, {"camera 0 started", warned, back, "camera 0 stopped",
                                 "exit status -38: a camera delivered no frame for 2 s while streaming\n", "exited"}));
    EXPECT_EQ(Count_Of(r.out, "camera 0 delivered no frame for"), 1u) << r.out;
    EXPECT_EQ(Count_Of(r.out, "delivers frames again"), 1u) << r.out;
    const size_t w = r.out.find(warned), b = r.out.find(back);
    ASSERT_NE(w, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    const unsigned long last = strtoul(r.out.c_str() + w + warned.size(), nullptr, 10);
    char *end = nullptr;
    const unsigned long next = strtoul(r.out.c_str() + b + back.size(), &end, 10);
    EXPECT_GT(next, last);
    unsigned long ms = 0;
    ASSERT_EQ(sscanf(end, " after %lu ms without a frame", &ms), 1) << end;
    EXPECT_GE(ms, 2000u);
}

// A pause the board schedules for camera 1 stops camera 1 alone: camera 0 delivers through it.
TEST(LumacamRun, APauseOfOneCameraLeavesTheOtherStreaming)
{
    const std::string board = R"({"ports": [{"port": 0, "sensor": "imx415"}, {"port": 1, "sensor": "imx415"}],)"
                              R"( "faults": {"schedule": [{"camera": 1, "frame": 10, "kind": "pause", "ms": 4000}]}})";
    const std::string warned = "camera 1 delivered no frame for 2 s after frame ";
    const std::string back = "camera 1 delivers frames again: frame ";
    const std::string size = ",fps=15,pWidth=1280,pHeight=720\n";
    const run_result r = Run_Lumacam_In_Test(
        "pause1", {.boardJson = board,
                   .recordKeep = k_recordKeepShort,
                   .timeout = std::chrono::seconds(k_realTimeBuild ? 60 : 300),
                   .stages = Stream_Until("set:camid=0" + size + "set:camid=1" + size + "start\n", {warned, back})});
    EXPECT_NE(r.out.find("lumacam-sim: fault: camera 1 frame 10: pause"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("lumacam-sim: fault: camera 1 resumes"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("camera 0 delivered no frame for"), std::string::npos) << r.out;
    const size_t w = r.out.find(warned), b = r.out.find(back);
    ASSERT_NE(w, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    EXPECT_GE(Count_Of(r.out.substr(w, b - w), "ShowFps: Camera[0]"), 1u) << "camera 0 streams through the pause";
}

// Ctrl-C (SIGINT) on a -t run stops every camera and ends with 128 + 2, no crash report. The
// program is started by a shell that sends the interrupt once frames flow.
TEST(LumacamRun, AnInterruptStopsEveryCameraAndEndsWithItsStatus)
{
    const std::string size = ",fps=15,pWidth=1280,pHeight=720\n";
    const std::string script = std::string(LUMACAM_BIN) +
                               " -t -f cmds.txt & p=$!; until grep -q 'ShowFps: Camera\\[1\\]' stdout.txt; do "
                               "kill -0 $p 2>/dev/null || break; sleep 0.05; done; kill -INT $p; wait $p";
    const run_result r = Run_Lumacam_In_Test(
        "sigint", {.args = {"-c", script},
                   .commands = "set:camid=0" + size + "set:camid=1" + size + "start\nsleep:time=100\nstop\nexit\n",
                   .board = Board_File("two-imx415.json"),
                   .recordKeep = k_recordKeepShort,
                   .timeout = std::chrono::seconds(k_realTimeBuild ? 60 : 300),
                   .program = "/bin/sh"});
    EXPECT_EQ(r.status, 130) << r.out;
    // The monitor's line and the main loop's come from two threads, in either order; both before the
    // cameras stop.
    EXPECT_TRUE(In_Order(r.out, {"Catch Signal 2: stopping every camera", "camera 0 stopped", "camera 1 stopped",
                                 "every camera stopped after signal 2"}))
        << r.out;
    EXPECT_TRUE(In_Order(r.out, {"interrupted by signal 2", "camera 0 stopped"})) << r.out;
    EXPECT_EQ(r.out.find("Catch Signal 11"), std::string::npos) << r.out;
    std::error_code ec;
    for (const auto &f : std::filesystem::directory_iterator(r.root / "mnt", ec))
        EXPECT_NE(f.path().filename().string().rfind("backtrace_", 0), 0u) << f.path();
}

TEST(LumacamRun, TheMinimalCommandFileRunsToACleanExit)
{
    const std::string file = "examples/cmds/minimal.txt";
    const std::string text = Read_File(Source(file.c_str()));
    ASSERT_FALSE(text.empty());
    Write_File(file, text);  // the same relative name as in the source tree, in this test's folder
    run_result r = Run_Lumacam({"-f", file});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind(k_banner, 0), 0u);
    EXPECT_TRUE(In_Order(r.out, {"going to read cfg file from examples/cmds/minimal.txt\n", " --- App start to run ---\n",
                                 "Read cfg from examples/cmds/minimal.txt , size " + std::to_string(text.size()) + "\n",
                                 "Please enter cmd:\n",
                                 "Got valid cmdline(44): set:camid=0,fps=30,pWidth=1920,pHeight=1080\n",
                                 "Got valid cmdline(6): start\n", "Got valid cmdline(13): sleep:time=3\n",
                                 "Got valid cmdline(5): stop\n", "Got valid cmdline(5): exit\n"}));
    EXPECT_EQ(Count_Of(r.out, "Got valid cmdline("), 5u);  // none for the comment
    EXPECT_TRUE(In_Order(r.out, {"Got valid cmdline(6): start", "camera 0 started", "FAKE SLEEP: startTimeUs = ",
                                 "sleepTimeUs = 3000000", "wait up!!!", "camera 0 stopped", "Daemon is exiting...",
                                 "exited"}));
    EXPECT_EQ(Count_Of(r.out, "start failed"), 0u);
    double slept = Seconds_Between(r.out, "FAKE SLEEP", "wait up!!!");
    EXPECT_GE(slept, 2.99);
    EXPECT_LT(slept, 10.0);
    EXPECT_NE(Last_Line(r.out).find("exited"), std::string::npos);
    Expect_Clean_End(r.journal.get());
}

// The journal's counts that must come back to where they were (descriptors, CMA buffers,
// dma-buf mappings).
std::vector<double> Sim_Counts(const cJSON *journal)
{
    return {Counted(journal, "openDescriptors"), Counted(journal, "liveAllocations"), Counted(journal, "mappings")};
}

// mmap calls of a dma-buf of the heap with this length.
u32 Heap_Maps(const cJSON *journal, u32 length)
{
    u32 n = 0;
    const cJSON *calls = cJSON_GetObjectItemCaseSensitive(journal, "calls");
    for (const cJSON *c = calls != nullptr ? calls->child : nullptr; c != nullptr; c = c->next) {
        if (strcmp(cJSON_GetObjectItemCaseSensitive(c, "kind")->valuestring, "mmap") != 0) continue;
        if (strcmp(cJSON_GetObjectItemCaseSensitive(c, "path")->valuestring, "dmabuf:/dev/dma_heap/linux,cma") != 0) continue;
        if (static_cast<u32>(cJSON_GetObjectItemCaseSensitive(c, "request")->valuedouble) == length) n++;
    }
    return n;
}

TEST(LumacamRun, TheVideoCommandFileStartsACameraWithItsPoolsAndStopsItCleanly)
{
    const std::string text = Read_File(Source("examples/cmds/video.txt"));
    ASSERT_FALSE(text.empty());
    // The default board with a record that keeps every call: a slow build's run polls for longer,
    // and the calls checked here come first.
    std::string board = Read_File(Source("examples/boards/default.json"));
    const size_t brace = board.rfind('}');
    ASSERT_NE(brace, std::string::npos);
    board = board.substr(0, brace) + ", \"record\": { \"keep\": 1000000 }\n}\n";
    const std::string boardFile = (fs::path(Test_Env_Dir()) / "video-board.json").string();
    Write_File(boardFile, board);
    run_result r = Run_Staged(Example_Stages(text), boardFile, false);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(In_Order(r.out, {"camera 0 starting ", "allocate 5(5) buffers success", "camera 0 started",
                                 "camera 0 flushing", "Flushing cam 0", "Flush done", "camera 0 flushed",
                                 "camera 0 stopping", "Free 5(5) buffers success", "camera 0 stopped", "exited"}));
    EXPECT_EQ(Count_Of(r.out, "start failed"), 0u);
    ASSERT_NE(r.journal, nullptr);
    // The device's clock request at open, then the ISP node's once per process after its reset.
    EXPECT_EQ(Ioctls(r.journal.get(), 0x8000u, "/dev/ISP-Mem"), 2u);
    const cJSON *clocks = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(r.journal.get(), "mem"),
                                                          "clockRequests");
    ASSERT_EQ(cJSON_GetArraySize(clocks), 2);
    for (const cJSON *c = clocks->child; c != nullptr; c = c->next) {
        EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(c, "aclk")->valuedouble, 1200);
        EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(c, "sclk")->valuedouble, 600);
    }
    // Five pool buffers of 1920 x 1088 NV12, each mapped once to be checked.
    EXPECT_EQ(Ioctls(r.journal.get(), 0xC0184800u, "/dev/dma_heap/linux,cma"), 5u);
    EXPECT_EQ(Heap_Maps(r.journal.get(), 3133440u), 5u);
    // The platform de-initialisation is the run's last request.
    const cJSON *calls = cJSON_GetObjectItemCaseSensitive(r.journal.get(), "calls");
    const cJSON *lastIoctl = nullptr;
    for (const cJSON *c = calls != nullptr ? calls->child : nullptr; c != nullptr; c = c->next)
        if (strcmp(cJSON_GetObjectItemCaseSensitive(c, "kind")->valuestring, "ioctl") == 0) lastIoctl = c;
    ASSERT_NE(lastIoctl, nullptr);
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(lastIoctl, "request")->valuedouble, k_deinitRequest);
    Expect_Clean_End(r.journal.get());
}

TEST(LumacamRun, RepeatedStartsAndStopsLeaveNothingBehind)
{
    // Each start is stopped once results came through to the app: a stop before the first frame
    // would rightly fail the run. The HAL's group logs at info level (every other group at its
    // default), so each result prints a header before it goes to the app, on the one thread that
    // hands them over in turn: the third header says the first two reached the app. A frame-rate
    // line would take a second of frames.
    const std::string log = "log:levelMask=3333333433344,ispMask=3FFFFFFFFFFFF,sw3aMask=7\n";
    const std::string start = "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1920,vHeight=1080,vFmt=NV12\nstart\n";
    auto cycles = [&](int n) {
        std::vector<command_stage> stages{{"", log + start}};
        for (int i = 0; i < n; i++) {
            stages.push_back({"Result Info", "stop\n", 3});
            stages.push_back({"camera 0 stopped", i + 1 < n ? start : "exit\n"});
        }
        return stages;
    };
    auto run = [](const char *name, std::vector<command_stage> stages) {
        return Run_Lumacam_In_Test(name, {.ownStderr = true,
                                          .timeout = std::chrono::seconds(k_realTimeBuild ? 90 : 240),
                                          .poll = std::chrono::milliseconds(10),
                                          .stages = std::move(stages)});
    };
    run_result once = run("once", cycles(1));
    run_result many = run("many", cycles(10));
    EXPECT_EQ(once.status, 0) << once.out;
    EXPECT_EQ(many.status, 0) << Last_Line(many.out);
    EXPECT_EQ(Count_Of(many.out, "camera 0 stopped"), 10u);
    EXPECT_EQ(Count_Of(many.out, "Free 5(5) buffers success"), 10u);
    EXPECT_EQ(Count_Of(many.out, "Hal_api_Thread exited"), 10u);
    ASSERT_NE(once.journal, nullptr);
    ASSERT_NE(many.journal, nullptr);
    EXPECT_EQ(Sim_Counts(many.journal.get()), Sim_Counts(once.journal.get()));
    Expect_Clean_End(many.journal.get());
}

TEST(LumacamRun, AFailedStartClosesTheCameraAndTheNextStartSucceeds)
{
    run_result r = Run_Staged(Until_First_Result("set:camid=0,fps=30,pWidth=1000,pHeight=700\nstart\n"
                                                 "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1920,vHeight=1080,"
                                                 "vFmt=NV12\nstart\n"),
                              Board_File("default.json"), false);
    EXPECT_EQ(r.status, 218) << r.out;  // the failed start is the run's status: -38
    EXPECT_EQ(Count_Of(r.out, "camera 0 started"), 1u);
    EXPECT_TRUE(In_Order(r.out, {"ERROR! Invalid configure stream. sizeHit:0 outportHit:0 outputStreamNum:1",
                                 "start failed for camera 0! res = -22", "Hal_Req_Thread_0 exited",
                                 "Hal_Result_Thread_0 exited", "camera 0 starting ", "allocate 5(5) buffers success",
                                 "camera 0 started", "camera 0 stopped", "exited"}));
    EXPECT_EQ(Count_Of(r.out, "start failed"), 1u);
    Expect_Clean_End(r.journal.get());
}

TEST(LumacamRun, TheDisplayCommandFilePrintsTheDisplayArguments)
{
    const std::string text = Read_File(Source("examples/cmds/display.txt"));
    ASSERT_FALSE(text.empty());
    run_result r = Run_Staged(Example_Stages(text), Board_File("default.json"), false);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(In_Order(r.out, {"drm cmd line: \n", "argc 0 argv tesseldp \n", "argc 1 argv -M \n",
                                 "argc 2 argv tesseldp \n", "argc 3 argv -D \n", "argc 4 argv 14080000.disp-controller \n",
                                 "argc 5 argv -s \n", "argc 6 argv 1@2:1920x1080@XR24 \n", "argc 7 argv -P \n",
                                 "argc 8 argv 31@2:1920x1080@NV12 \n", "argc 9 argv -w \n",
                                 "argc 10 argv 31:COLOR_ENCODING:1 \n", "argc 11 argv -w \n", "argc 12 argv 31:COLOR_RANGE:1 \n",
                                 "argc 13 argv -b \n", "argc 14 argv 0 \n", "camera 0 started", "camera 0 stopped", "exited"}));
    EXPECT_EQ(Count_Of(r.out, "argc 15 "), 0u);
    Expect_Clean_End(r.journal.get());
}

TEST(LumacamRun, ARefusedCommandDoesNotHoldBackTheRestOfTheFile)
{
    Write_File("refused.txt", "evt:camid=3,id=20212,data=20\nset:camid=0,fps=30,pWidth=1920,pHeight=1080\nexit\n");
    run_result r = Run_Lumacam({"-f", "refused.txt"});
    EXPECT_EQ(r.status, 218) << r.out;  // nothing was started
    EXPECT_TRUE(In_Order(r.out, {"Error! res = -19", "Error! res = -2147483639", "Daemon is exiting...",
                                 "exit status -38: no camera was started"}));
    Expect_Clean_End(r.journal.get());
}

TEST(LumacamRun, TheDaemonFollowsTheDriversFormatStartAndStopEvents)
{
    run_result r = Run_Lumacam({"-m", "2"}, Source("examples/boards/daemon.json"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(In_Order(r.out, {"Set MultiCamIdx 2 \n", "is ispDev: ispDevName:",
                                 "capabiliy.bus_info:platform:selvo_isp_v4l2-00 \n", " --- App start to run ---",
                                 "Daemon_Event_Process enter --->, event_id:108\n",
                                 "Daemon_Event_Process enter --->, event_id:106\n", "FAKE SLEEP", "wait up!!!",
                                 "camera 0 stopping", "Daemon is exiting...", "exited"}));
    // The stop event may arrive while the cameras are still starting; its lines wait for the sleep.
    EXPECT_TRUE(In_Order(r.out, {"Daemon_Event_Process enter --->, event_id:106\n",
                                 "Daemon_Event_Process enter --->, event_id:107\n", "camera 0 stopping"}));
    // Both cameras of the format event's lines were configured and started, and both stopped.
    EXPECT_TRUE(In_Order(r.out, {"camera 0 started", "camera 1 started", "camera 0 stopped", "camera 1 stopped"}));
    EXPECT_EQ(Count_Of(r.out, "start failed"), 0u);
    // "stop" and "exit" wait for the five-second sleep.
    double slept = Seconds_Between(r.out, "FAKE SLEEP", "wait up!!!");
    EXPECT_GE(slept, 4.99);
    EXPECT_LT(slept, 15.0);
    ASSERT_NE(r.journal, nullptr);
    EXPECT_EQ(Controls(r.journal.get()), (std::vector<std::pair<u32, s32>>{
                                             {k_ctrlMultiCamera, 1}, {k_ctrlReady, 1}, {k_ctrlFormat, 1}, {k_ctrlStop, 1}}));
    // The daemon's ids, then the interrupt ids the ISP node subscribes when the cameras start.
    EXPECT_EQ(Subscriptions(r.journal.get()),
              (std::vector<u32>{100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 1, 2, 3}));
    Expect_Clean_End(r.journal.get());
}

TEST(LumacamRun, ASingleCameraDaemonUsesItsOwnNodeWithoutTheMultiCameraFlag)
{
    run_result r = Run_Lumacam({"-s", "3"}, Source("examples/boards/daemon.json"));
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(In_Order(r.out, {"Set singleCamIdx 3 \n", "capabiliy.bus_info:platform:selvo_isp_v4l2-03 \n",
                                 "event_id:108", "event_id:106", "event_id:107", "Daemon is exiting..."}));
    EXPECT_TRUE(In_Order(r.out, {"camera 3 started", "camera 3 stopped"}));
    ASSERT_NE(r.journal, nullptr);
    auto ctrls = Controls(r.journal.get());
    ASSERT_FALSE(ctrls.empty());
    EXPECT_EQ(ctrls.front(), (std::pair<u32, s32>{k_ctrlMultiCamera, 0}));
    EXPECT_EQ(ctrls.back(), (std::pair<u32, s32>{k_ctrlStop, 1}));
    Expect_Clean_End(r.journal.get());
}

// A run's limit counts from its start: a stage that waits for a line the program never prints
// fails the run once the limit is out, and the program, still streaming, is killed then (not given
// the limit a second time before the failure shows).
TEST(LumacamRun, AStageThatNeverComesEndsTheRunAtItsLimit)
{
    // A sanitized build on a loaded host may take over ten seconds to its first frames.
    const auto limit = std::chrono::seconds(k_realTimeBuild ? 10 : 30);
    const auto start = std::chrono::steady_clock::now();
    const run_result r = Run_Lumacam_Process(
        {.dir = fs::path(Test_Env_Dir()) / "never_comes",
         .timeout = limit,
         .stages = {{"", "set:camid=0,fps=30,pWidth=1920,pHeight=1080\nstart\n"}, {"a line lumacam never prints", "stop\nexit\n"}}});
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(r.error, "lumacam did not print \"a line lumacam never prints\" in time");
    EXPECT_TRUE(r.signalled);
    EXPECT_NE(r.out.find("ShowFps: Camera[0]"), std::string::npos) << r.out.substr(0, 2000);
    EXPECT_GE(took, limit);
    // A killed program ends at once; the second limit it used to get would take another ten seconds.
    if (k_realTimeBuild) {
        EXPECT_LT(took, limit + std::chrono::seconds(5));
    }
}

// The short record bound goes into the board unless the board has a record of its own, and it
// shortens only the seam calls and the applied buffers: a test that reads neither finds every other
// list whole.
TEST(LumacamRun, TheShortRecordBoundShortensOnlyTheCallsAndTheAppliedBuffers)
{
    struct board_case {
        std::string in;
        bool ok;
        std::string recordKeep;  // the record's "keep" after, "" where there is none
    } cases[] = {
        {R"({"ports": []})", true, "8192"},
        {R"({"ports": [], "record": {"keep": 5}})", true, "5"},
        {R"([1, 2])", false, ""},
        {R"({"ports": )", false, ""},
    };
    for (const board_case &c : cases) {
        SCOPED_TRACE(c.in);
        std::string board = c.in;
        EXPECT_EQ(Board_With_Record_Keep(&board, k_recordKeepShort), c.ok);
        if (!c.ok) {
            EXPECT_EQ(board, c.in);
        }
        json_ptr tree(cJSON_Parse(board.c_str()));
        const cJSON *keep = cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(tree.get(), "record"), "keep");
        EXPECT_EQ(keep != nullptr ? std::to_string(keep->valueint) : "", c.recordKeep);
    }

    // A start on the default board makes tens of thousands of seam calls (the sensor probes).
    const run_result r = Run_Lumacam_Process({.dir = fs::path(Test_Env_Dir()) / "short_record",
                                              .recordKeep = k_recordKeepShort,
                                              .timeout = std::chrono::seconds(k_realTimeBuild ? 60 : 300),
                                              .stages = Stream_Until("set:camid=0,fps=30,pWidth=1920,pHeight=1080\nstart\n",
                                                                     {"ShowFps: Camera[0]"})});
    ASSERT_EQ(r.status, 0) << r.error << r.out.substr(0, 2000);
    ASSERT_NE(r.journal, nullptr);
    const cJSON *record = cJSON_GetObjectItemCaseSensitive(r.journal.get(), "record");
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(record, "keep")->valueint, static_cast<int>(k_recordKeepShort));
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItemCaseSensitive(r.journal.get(), "calls")),
              static_cast<int>(k_recordKeepShort));
    const cJSON *dropped = cJSON_GetObjectItemCaseSensitive(record, "dropped");
    EXPECT_NE(cJSON_GetObjectItemCaseSensitive(dropped, "calls"), nullptr);
    const cJSON *list = nullptr;
    cJSON_ArrayForEach(list, dropped)
    {
        EXPECT_TRUE(strcmp(list->string, "calls") == 0 || strcmp(list->string, "applies") == 0)
            << "the record let go of " << list->string;
    }
}

TEST(LumacamRun, BadInputIsRefusedWithAMessageAndNoCrash)
{
    Write_File("exit.txt", "exit\n");
    Write_File("long.txt", "set:camid=0,fps=30," + std::string(281, 'x') + "\nexit\n");
    Write_File("path.txt", "set:camid=0,ddrOfflineImgPath=" + std::string(200, 'p') + "\nexit\n");
    const std::string refuseReady = "refuse-ready.json", stray = "stray.json";
    Write_File(refuseReady, R"({"ports": [{"port": 0, "sensor": "imx415"}], "faults": {"refuseControl": "0xA004"}})");
    Write_File(stray, R"({"ports": [{"port": 0, "sensor": "imx415"}], "faults": {"strayVideoNode": true}})");
    const std::string here = Test_Env_Dir();
    struct {
        std::vector<std::string> args;
        std::string board;  // empty: the default board
        int status;
        std::vector<std::string> printed;
        u32 validLines;
    } cases[] = {
        // A file that starts no camera ends -38 (218) with "no camera was started".
        {{"-m", "5", "-f", "exit.txt"}, "", 218, {"Set MultiCamIdx 5 \n", "CamIdx 5 is not support\n"}, 1},
        {{"-f", "", "-f", "exit.txt"}, "", 218, {"invalid filename \n", "going to read cfg file from exit.txt"}, 1},
        {{"-f", std::string(200, 'a'), "-f", "exit.txt"}, "", 218, {"invalid filename " + std::string(200, 'a') + "\n"}, 1},
        {{"-f", "long.txt"}, "", 218, {"command line longer than 255 characters refused", "Got valid cmdline(5): exit"}, 1},
        {{"-f", "path.txt"}, "", 218, {"ddrOfflineImgPath is too long", "Daemon is exiting..."}, 2},
        {{"-s", "12", "-f", "exit.txt"}, "", 218, {"Set singleCamIdx 12 \n", "Error! daemon init res = -38"}, 0},
        {{"-m", "2", "-f", "exit.txt"}, here + "/" + refuseReady, 218,
         {"VIDIOC_S_CTRL for daemon failed ret(", "DAEMON_EVENT_THREAD exited", "Error! daemon init res = -38"}, 0},
        {{"-m", "2", "-f", "exit.txt"}, here + "/" + stray, 0,
         {"is ispDev: ispDevName:/dev/video0, capabiliy.bus_info:platform:selvo_isp_v4l2-00", "Daemon is exiting..."}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1].substr(0, 20) + " " + c.board);
        run_result r = c.board.empty() ? Run_Lumacam(c.args) : Run_Lumacam(c.args, c.board);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_TRUE(In_Order(r.out, c.printed));
        EXPECT_EQ(r.out.find("exit status -38: no camera was started") != std::string::npos, c.status == 218 && c.validLines != 0)
            << r.out;
        EXPECT_EQ(Count_Of(r.out, "Got valid cmdline("), c.validLines) << r.out;
        EXPECT_NE(Last_Line(r.out).find("exited"), std::string::npos) << r.out;
        Expect_Clean_End(r.journal.get());
    }
}

// ---- The sensor on the default board ----

struct sensor_event {
    std::string event;
    u32 frame;
    u32 addr, reg;  // writes
    s32 value;      // writes, mode, lens
};

// The journal's events of the sensor port (the sensor and motor models named there).
std::vector<sensor_event> Sensor_Events(const cJSON *journal, u32 port, std::string *sensor, std::string *motor)
{
    std::vector<sensor_event> out;
    const cJSON *sensors = cJSON_GetObjectItemCaseSensitive(journal, "sensors");
    for (const cJSON *p = sensors != nullptr ? sensors->child : nullptr; p != nullptr; p = p->next) {
        if (cJSON_GetObjectItemCaseSensitive(p, "port")->valuedouble != port) continue;
        const cJSON *sn = cJSON_GetObjectItemCaseSensitive(p, "sensor"), *mn = cJSON_GetObjectItemCaseSensitive(p, "motor");
        *sensor = cJSON_IsString(sn) ? sn->valuestring : "";
        *motor = cJSON_IsString(mn) ? mn->valuestring : "";
        const cJSON *events = cJSON_GetObjectItemCaseSensitive(p, "events");
        for (const cJSON *e = events != nullptr ? events->child : nullptr; e != nullptr; e = e->next) {
            auto num = [e](const char *key) {
                const cJSON *v = cJSON_GetObjectItemCaseSensitive(e, key);
                return cJSON_IsNumber(v) ? v->valuedouble : 0.0;
            };
            out.push_back(sensor_event{cJSON_GetObjectItemCaseSensitive(e, "event")->valuestring,
                                       static_cast<u32>(num("frame")), static_cast<u32>(num("addr")),
                                       static_cast<u32>(num("reg")), static_cast<s32>(num("value"))});
        }
    }
    return out;
}

// The applies of a command type, in execution order.
std::vector<const cJSON *> Applies_Of_Type(const cJSON *journal, u32 type)
{
    std::vector<const cJSON *> out;
    const cJSON *applies = cJSON_GetObjectItemCaseSensitive(journal, "applies");
    for (const cJSON *a = applies != nullptr ? applies->child : nullptr; a != nullptr; a = a->next)
        if (cJSON_GetObjectItemCaseSensitive(a, "type")->valuedouble == type) out.push_back(a);
    return out;
}

size_t Index_Of(const cJSON *journal, const cJSON *apply)
{
    size_t i = 0;
    for (const cJSON *a = cJSON_GetObjectItemCaseSensitive(journal, "applies")->child; a != nullptr; a = a->next, i++)
        if (a == apply) return i;
    return SIZE_MAX;
}

TEST(LumacamRun, TheSensorCommandFileStreamsTheImx415MovesTheLensAndDumpsTheSetsInUse)
{
    const std::string text = Read_File(Source("examples/cmds/sensor.txt"));
    ASSERT_FALSE(text.empty());
    run_result r = Run_Staged(Example_Stages(text), Board_File("default.json"), false);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(In_Order(r.out, {"camera 0 starting", "META_EVT_DIRT_WRITE camId = 0, id = 0x10101, dirt = 0, data = 500",
                                 "save /mnt/dump.tun successs", "save /mnt/dump.cal successs",
                                 "save /mnt/tuning.h successs", "save /mnt/cal.h successs", "camera 0 stopped",
                                 "exited"}));
    EXPECT_EQ(Count_Of(r.out, "start failed"), 0u);
    ASSERT_NE(r.journal, nullptr);
    const cJSON *j = r.journal.get();

    std::string sensor, motor;
    const std::vector<sensor_event> events = Sensor_Events(j, 0, &sensor, &motor);
    EXPECT_EQ(sensor, "imx415");
    EXPECT_EQ(motor, "dw9714");
    constexpr u32 k_imx415 = 0x1A, k_dw9714 = 0x0C;
    // The probe powers the sensor up and down; the camera's own run starts at the last power-up
    // before it streams.
    size_t streaming = SIZE_MAX;
    for (size_t i = 0; i < events.size() && streaming == SIZE_MAX; i++)
        if (events[i].event == "streaming") streaming = i;
    ASSERT_NE(streaming, SIZE_MAX) << "the imx415 never streamed";
    size_t powered = streaming;
    while (powered > 0 && events[powered].event != "powered") powered--;
    ASSERT_EQ(events[powered].event, "powered");
    // Configured: the mode list (201 entries) and the start exposure reach it while powered and
    // before it streams, and its output size selects mode 0.
    u32 configWrites = 0;
    bool mode0 = false;
    for (size_t i = powered; i < streaming; i++) {
        EXPECT_NE(events[i].event, "unpowered");
        if (events[i].event == "write" && events[i].addr == k_imx415) configWrites++;
        if (events[i].event == "mode") mode0 = events[i].value == 0;
    }
    EXPECT_GE(configWrites, 201u);
    EXPECT_TRUE(mode0);
    // From there on the sensor's state changes only to stand-by and then to unpowered: it keeps
    // streaming until the camera stops.
    std::vector<std::string> after;
    size_t standby = SIZE_MAX, unpowered = SIZE_MAX;
    for (size_t i = streaming + 1; i < events.size(); i++) {
        const std::string &e = events[i].event;
        if (e == "write" || e == "power" || e == "lens") continue;
        after.push_back(e);
        if (e == "standby" && standby == SIZE_MAX) standby = i;
        if (e == "unpowered" && unpowered == SIZE_MAX) unpowered = i;
    }
    ASSERT_EQ(after, (std::vector<std::string>{"standby", "unpowered"}));
    // About 60 frames in the two seconds; the rate itself is judged by the rate cases, so any build
    // on a loaded host only has to show a stream that went on until the stop.
    const u32 minFrames = 10u;
    EXPECT_GE(events[standby].frame, events[streaming].frame + minFrames)
        << "streamed only until frame " << events[standby].frame;
    // Stand-by comes from the kept stream-off list, run at the stream-off: master stop, then
    // standby, as the last writes the sensor receives, and nothing of it while streaming.
    std::vector<std::pair<u32, s32>> stopWrites;
    for (size_t i = streaming + 1; i < unpowered; i++) {
        if (events[i].event != "write" || events[i].addr != k_imx415) continue;
        if (i < standby && (events[i].reg == 0x3000 || events[i].reg == 0x3002)) {
            EXPECT_EQ(events[i].frame, events[standby].frame) << "a stop write while streaming";
        }
        if (events[i].frame == events[standby].frame) stopWrites.emplace_back(events[i].reg, events[i].value);
    }
    EXPECT_EQ(stopWrites, (std::vector<std::pair<u32, s32>>{{0x3002, 1}, {0x3000, 1}}));
    // The sensor's kept stream-off list (the ISP's front end keeps one of its own).
    std::vector<const cJSON *> kept;
    for (const cJSON *a : Applies_Of_Type(j, 6))
        if (cJSON_GetObjectItemCaseSensitive(a, "device")->valuedouble == 0) kept.push_back(a);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(kept[0], "deferred")));
    EXPECT_EQ(cJSON_GetObjectItemCaseSensitive(kept[0], "result")->valuedouble, 0);
    EXPECT_GE(cJSON_GetObjectItemCaseSensitive(kept[0], "sof")->valuedouble, minFrames);
    const auto powerDown = Applies_Of_Type(j, 7);
    ASSERT_EQ(powerDown.size(), 3u);
    EXPECT_LT(Index_Of(j, kept[0]), Index_Of(j, powerDown[0]));
    // The lens went to 500 through the motor and stayed there.
    s32 lens = -1;
    u32 motorWrites = 0;
    for (const auto &e : events) {
        if (e.event == "lens") lens = e.value;
        if (e.event == "write" && e.addr == k_dw9714) motorWrites++;
    }
    EXPECT_EQ(lens, 500);
    EXPECT_GE(motorWrites, 1u);

    // The dumps: the four files, the two JSON files reading back equal to the sets in use (the
    // imx415's built-in normal tuning and calibration: no file overlays them in this run).
    const fs::path mnt = r.root / "mnt";
    for (const char *f : {"dump.tun", "dump.cal", "tuning.h", "cal.h"}) {
        EXPECT_TRUE(fs::exists(mnt / f)) << f;
        EXPECT_GT(fs::exists(mnt / f) ? fs::file_size(mnt / f) : 0, 0u) << f;
    }
    auto tune = std::make_unique<tune_params_t>(), tuneBack = std::make_unique<tune_params_t>();
    *tune = g_imx415NorTuningBuiltIn;
    cJSON *tree = nullptr;
    ASSERT_EQ(Tune_Params_To_Json(tune.get(), &tree), 0);  // the writer fills the version check words
    Json_Delete(&tree);
    ASSERT_EQ(Json_Str_To_Params(Read_File(mnt / "dump.tun").c_str(), PARAMS_KIND_TUNING, tuneBack.get()), 0);
    EXPECT_EQ(memcmp(tuneBack.get(), tune.get(), sizeof(tune_params_t)), 0);
    auto calBack = std::make_unique<calibration_params_t>();
    ASSERT_EQ(Json_Str_To_Params(Read_File(mnt / "dump.cal").c_str(), PARAMS_KIND_CALIBRATION, calBack.get()), 0);
    EXPECT_EQ(memcmp(calBack.get(), &g_imx415CalBuiltIn, sizeof(calibration_params_t)), 0);
    Expect_Clean_End(j);
}

// ---- DDR offline input of a board without sensor ----

// The offline frames the simulation ran for camera 0: [frame, period us, data, source, slot,
// address, stride, format, DAR0 control word, DAR0 start, DAR0 frame offset, VIN 0x83C00AEC].
enum ddr_col { k_period = 1, k_data, k_source, k_slot, k_addr, k_stride, k_format, k_ctrl, k_start, k_offset, k_total };

std::vector<std::vector<double>> Ddr_Frames(const cJSON *journal)
{
    std::vector<std::vector<double>> out;
    const cJSON *engine = cJSON_GetObjectItemCaseSensitive(journal, "engine");
    for (const cJSON *e = engine != nullptr ? engine->child : nullptr; e != nullptr; e = e->next) {
        if (cJSON_GetObjectItemCaseSensitive(e, "camera")->valuedouble != 0) continue;
        const cJSON *ddr = cJSON_GetObjectItemCaseSensitive(e, "ddr");
        for (const cJSON *row = ddr != nullptr ? ddr->child : nullptr; row != nullptr; row = row->next) {
            std::vector<double> v;
            for (const cJSON *x = row->child; x != nullptr; x = x->next) v.push_back(x->valuedouble);
            out.push_back(v);
        }
    }
    return out;
}

// Frames of camera 0 whose end-of-frame event carried the statistics-done bit.
size_t Stats_Events(const cJSON *journal)
{
    size_t n = 0;
    for (const journal_event &e : Journal_Events(journal)) n += e.camera == 0 && (e.status & 0x1000u) != 0 ? 1u : 0u;
    return n;
}

// The block means (0..1023) of an AAC plane of a statistics block as the firmware received it:
// sums of 12-bit values at the threshold shift the firmware programs (8: unscaled), over the
// block's samples (the G count covers both G sites, its sum their mean).
std::vector<double> Aac_Means(const std::string &block, size_t offset, u32 sites)
{
    std::vector<double> out;
    for (u32 k = 0; k < ISP_STATS_AAC_BLOCKS; ++k) {
        u64 e = 0;
        memcpy(&e, block.data() + offset + 8 * k, sizeof e);
        const u32 count = Isp_Stats_Aac_Count(e) / sites;
        out.push_back(count != 0 ? Isp_Stats_Aac_Sum(e) / (4.0 * count) : -1.0);
    }
    return out;
}

// Runs lumacam -t on the no-sensor board as Run_Lumacam does (in this test's working folder, where
// the offline image lies and the statistics land), its commands from the stages.
run_result Run_Offline(std::vector<command_stage> stages)
{
    return Run_Staged(std::move(stages), Source("examples/boards/no-sensor.json"), true);
}

// Streams a second of frames (to the first frame-rate line), has the firmware save the statistics
// it received ("sta0_0" in the working folder), and stops after another second of frames: about
// 60 frames, however slowly a sanitizer build on a loaded machine gets there.
std::vector<command_stage> Offline_Stages(const std::string &set)
{
    return {{"", set + "\nstart\n"},
            {"ShowFps: Camera[0]", "dump:camid=0,analysis=5100000000000000\n"},
            {"ShowFps: Camera[0]", "stop\nexit\n"}};
}
const std::string k_offlineSet = "set:camid=0,fps=30,pWidth=1920,pHeight=1080";
constexpr double k_offlinePeriodUs = 3904.0 * 5152.0 / 600.0;  // VIN's totals at the 600 MHz sclk
constexpr u32 k_darReadEnable = 1u << 16;

u32 Word(double v) { return static_cast<u32>(v); }

TEST(LumacamRun, ABoardWithoutSensorStreamsFromTheSceneWhenNoImageIsThere)
{
    // Streams until four frame-rate lines are out and frame 110 went through (about five seconds in
    // the plain build), however slowly a sanitizer build on a loaded machine gets there.
    const command_stage enough = Stop_Once([](const std::string &out) {
        const std::string tag = "ShowFps: Camera[0], Stream[0], Frame[";
        const size_t last = out.rfind(tag);
        return Count_Of(out, tag) >= 4 && std::strtoul(out.c_str() + last + tag.size(), nullptr, 10) >= 110;
    });
    run_result r = Run_Offline({{"", k_offlineSet + "\nstart\n"}, enough});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(In_Order(r.out, {"Probe failure, sensorId = 0", "No real sensor probed, use dummy for all slots",
                                 "hTotal: 3904, vtotal: 5152", "load image failed!",
                                 "r_start_addr0: 0x0, r_frame_offset0:0xd72800", "camera 0 stopped", "exited"}));
    // The offline input keeps the configured 30 fps: every rate the program shows.
    // A host pause of 100 ms or more inside one one-second window (seen on shared build
    // machines) can pull that window just under 27, so one window may fall to 24. A sanitizer
    // build is only held to never running faster.
    const std::vector<double> fps = Fps_Values(r.out);
    EXPECT_GE(fps.size(), 3u) << r.out;
    size_t outside = 0;
    for (double f : fps) {
        EXPECT_GE(f, k_realTimeBuild ? 24.0 : 1.0);
        // After a host stall the engine catches up at 9 % a frame: a sanitizer build, which stalls
        // longer, may show that in a window.
        EXPECT_LE(f, k_realTimeBuild ? 33.0 : 36.0);
        if (f < 27.0) outside++;
    }
    if (k_realTimeBuild) {
        EXPECT_LE(outside, 1u) << r.out;
    }
    // Statistics reach the firmware every frame: no AE miss.
    EXPECT_EQ(r.out.find("AE Miss"), std::string::npos);
    ASSERT_NE(r.journal, nullptr);
    const auto frames = Ddr_Frames(r.journal.get());
    // Frame 110 went through the firmware: more than 100 came in (generous bounds).
    const size_t minFrames = 100;
    EXPECT_GT(frames.size(), minFrames);
    EXPECT_LT(frames.size(), 250u);
    for (const auto &f : frames) {
        ASSERT_EQ(f.size(), 12u);
        EXPECT_NEAR(f[k_period], k_offlinePeriodUs, 1.0);
        // DAR0 read-enabled with start 0: the scene.
        EXPECT_NE(Word(f[k_ctrl]) & k_darReadEnable, 0u);
        EXPECT_EQ(f[k_start], 0.0);
        EXPECT_EQ(f[k_source], 0.0);
        EXPECT_EQ(f[k_addr], 0.0);
    }
    // Statistics every frame the input let data through.
    size_t withData = 0;
    for (const auto &f : frames) withData += f[k_data] != 0 ? 1u : 0u;
    EXPECT_GT(withData, minFrames);
    EXPECT_EQ(Stats_Events(r.journal.get()), withData);
    Expect_Clean_End(r.journal.get());
}

TEST(LumacamRun, AnImageInTheWorkingFolderIsWhatTheReadDmaReads)
{
    // 3264 x 2160 of uniform level 512 in 16-bit containers.
    ddr_image_desc desc;
    ASSERT_EQ(Ddr_Image_Bytes(desc), 14100480u);
    ASSERT_TRUE(Ddr_Write_Image("DDR0.IMG", desc));
    fs::remove("sta0_0");
    run_result r = Run_Offline(Offline_Stages(k_offlineSet));
    fs::remove("DDR0.IMG");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(In_Order(r.out, {"loading image from DDR0.IMG",
                                 "read_size=14100480, imgsize=14100480, ddrOfflineProcNum=1, validContextNum=1, "
                                 "ddrOfflineImgType=7, longAddr:0x"}));
    EXPECT_EQ(r.out.find("AE Miss"), std::string::npos);
    const size_t at = r.out.find("longAddr:0x");
    ASSERT_NE(at, std::string::npos);
    const double addr = static_cast<double>(strtoul(r.out.c_str() + at + 11, nullptr, 16));
    EXPECT_NE(addr, 0.0);
    ASSERT_NE(r.journal, nullptr);
    const auto frames = Ddr_Frames(r.journal.get());
    ASSERT_GT(frames.size(), 30u);
    for (const auto &f : frames) {
        ASSERT_EQ(f.size(), 12u);
        EXPECT_NEAR(f[k_period], k_offlinePeriodUs, 1.0);  // about 33.5 ms
        EXPECT_EQ(Word(f[k_total]), (5152u << 16) | 3904u);
        // DAR0: read-enabled, wrap 0, format 4, the buffer's address, one frame's offset.
        EXPECT_NE(Word(f[k_ctrl]) & k_darReadEnable, 0u);
        EXPECT_EQ((Word(f[k_ctrl]) >> 8) & 0xFFu, 0u);
        EXPECT_EQ(Word(f[k_ctrl]) & 0x1Fu, 4u);
        EXPECT_EQ(f[k_start], addr);
        EXPECT_EQ(f[k_offset], 14100480.0);
        EXPECT_EQ(f[k_source], 1.0);  // the image
        EXPECT_EQ(f[k_slot], 0.0);
        EXPECT_EQ(f[k_addr], addr);
        EXPECT_EQ(f[k_stride], 6528.0);
        EXPECT_EQ(f[k_format], 4.0);
    }
    // The statistics the firmware received: level 512 in every block and plane, one AEP0 bin.
    const std::string stats = Read_File("sta0_0");
    fs::remove("sta0_0");
    ASSERT_EQ(stats.size(), ISP_STATS_BUF_SIZE);
    for (const auto &[offset, sites] : {std::pair<size_t, u32>{ISP_STATS_AAC_R_OFFSET, 1},
                                        {ISP_STATS_AAC_G_OFFSET, 2}, {ISP_STATS_AAC_B_OFFSET, 1}}) {
        const std::vector<double> means = Aac_Means(stats, offset, sites);
        for (u32 k = 0; k < ISP_STATS_AAC_BLOCKS; ++k) ASSERT_EQ(means[k], 512.0) << "plane " << offset << " block " << k;
    }
    u32 bins = 0, inBin512 = 0;
    for (u32 i = 0; i < ISP_STATS_HIST_BINS; ++i) {
        u32 v = 0;
        memcpy(&v, stats.data() + 4 * i, sizeof v);
        bins += v != 0 ? 1u : 0u;
        if (i == 512) inBin512 = v;
    }
    EXPECT_EQ(bins, 1u);
    EXPECT_GT(inBin512, 0u);
    // The loader's buffer is gone with the camera.
    Expect_Clean_End(r.journal.get());
}

TEST(LumacamRun, AType8ImageOfTheEnvironmentsSizeGivesItsPatchesInTheStatistics)
{
    // 1920 x 1080 of 4 x 4 colour patches, RAW12 asked for explicitly.
    ddr_image_desc desc;
    desc.width = 1920;
    desc.height = 1080;
    desc.content = ddr_content::Patches;
    for (u32 i = 0; i < 16; ++i) desc.patches.push_back({10 + 60 * i, 980 - 50 * i, 300 + 37 * (i % 5)});
    ASSERT_TRUE(Ddr_Write_Image("DDR0.IMG", desc));
    fs::remove("sta0_0");
    setenv("DDR_OFFLINE_IMG_WIDTH", "1920", 1);
    setenv("DDR_OFFLINE_IMG_HEIGHT", "1080", 1);
    run_result r = Run_Offline(Offline_Stages(k_offlineSet + ",ddrOffline=1,ddrOfflineImgType=8"));
    unsetenv("DDR_OFFLINE_IMG_WIDTH");
    unsetenv("DDR_OFFLINE_IMG_HEIGHT");
    fs::remove("DDR0.IMG");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(In_Order(r.out, {"loading image from DDR0.IMG",
                                 "read_size=4147200, imgsize=4147200, ddrOfflineProcNum=1, validContextNum=1, "
                                 "ddrOfflineImgType=8, longAddr:0x",
                                 "r_frame_offset0:0x3f4800"}));
    ASSERT_NE(r.journal, nullptr);
    const auto frames = Ddr_Frames(r.journal.get());
    ASSERT_GT(frames.size(), 20u);
    for (const auto &f : frames) {
        ASSERT_EQ(f.size(), 12u);
        EXPECT_EQ(f[k_source], 1.0);
        EXPECT_EQ(f[k_stride], 3840.0);
        EXPECT_EQ(f[k_offset], 4147200.0);
        EXPECT_EQ(Word(f[k_ctrl]) & 0x1Fu, 4u);
    }
    const std::string stats = Read_File("sta0_0");
    fs::remove("sta0_0");
    ASSERT_EQ(stats.size(), ISP_STATS_BUF_SIZE);
    // The firmware's AAC window for 1920 x 1080 is 1920 x 1024 from (0, 28): blocks of 60 x 32.
    // Blocks lying inside one patch show its colour.
    const u32 x0 = 0, y0 = 28, bw = 60, bh = 32;
    u32 checked = 0;
    const size_t offsets[3] = {ISP_STATS_AAC_R_OFFSET, ISP_STATS_AAC_G_OFFSET, ISP_STATS_AAC_B_OFFSET};
    std::vector<double> means[3];
    for (u32 c = 0; c < 3; ++c) means[c] = Aac_Means(stats, offsets[c], c == 1 ? 2 : 1);
    for (u32 by = 0; by < ISP_STATS_AAC_GRID; ++by)
        for (u32 bx = 0; bx < ISP_STATS_AAC_GRID; ++bx) {
            const u32 px0 = x0 + bx * bw, py0 = y0 + by * bh, px1 = px0 + bw - 1, py1 = py0 + bh - 1;
            const u32 col = px0 * 4 / desc.width, row = py0 * 4 / desc.height;
            if (px1 * 4 / desc.width != col || py1 * 4 / desc.height != row) continue;
            const ddr_rgb &p = desc.patches[row * 4 + col];
            const u32 k = by * ISP_STATS_AAC_GRID + bx;
            ASSERT_NEAR(means[0][k], p.r, 1.0) << k;
            ASSERT_NEAR(means[1][k], p.g, 1.0) << k;
            ASSERT_NEAR(means[2][k], p.b, 1.0) << k;
            checked++;
        }
    EXPECT_GE(checked, 900u);
    Expect_Clean_End(r.journal.get());
}

TEST(LumacamRun, BadOfflineSizesAndAnImageThatIsAFolderAreRefused)
{
    fs::create_directories("DDR0.IMG");
    setenv("DDR_OFFLINE_IMG_WIDTH", "-5", 1);
    setenv("DDR_OFFLINE_IMG_HEIGHT", "100000", 1);
    run_result r = Run_Offline(Offline_Stages(k_offlineSet));
    unsetenv("DDR_OFFLINE_IMG_WIDTH");
    unsetenv("DDR_OFFLINE_IMG_HEIGHT");
    fs::remove("DDR0.IMG");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(In_Order(r.out, {"DDR_OFFLINE_IMG_WIDTH=-5 is not an image size, using 3264"}));
    EXPECT_TRUE(In_Order(r.out, {"DDR_OFFLINE_IMG_HEIGHT=100000 is not an image size, using 2160"}));
    EXPECT_TRUE(In_Order(r.out, {"load image failed!", "r_start_addr0: 0x0, r_frame_offset0:0xd72800"}));
    ASSERT_NE(r.journal, nullptr);
    const auto frames = Ddr_Frames(r.journal.get());
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back()[3], 0.0);
    Expect_Clean_End(r.journal.get());
}

}  // namespace

namespace {

// The last value each register received from camera 0's buffers of a command type (writes and
// write-read-backs as executed).
std::vector<std::pair<u32, u32>> Writes_Of_Type(const cJSON *journal, u32 type)
{
    std::vector<std::pair<u32, u32>> out;
    for (const cJSON *a : Applies_Of_Type(journal, type)) {
        if (cJSON_GetObjectItemCaseSensitive(a, "camera")->valuedouble != 0) continue;
        const cJSON *entries = cJSON_GetObjectItemCaseSensitive(a, "entries");
        for (const cJSON *e = entries != nullptr ? entries->child : nullptr; e != nullptr; e = e->next) {
            const u32 access = static_cast<u32>(cJSON_GetArrayItem(e, 2)->valuedouble);
            if (access == CMD_ACCESS_READ) continue;
            out.emplace_back(static_cast<u32>(cJSON_GetArrayItem(e, 0)->valuedouble),
                             static_cast<u32>(cJSON_GetArrayItem(e, 1)->valuedouble));
        }
    }
    return out;
}

bool Last_Write(const std::vector<std::pair<u32, u32>> &writes, u32 addr, u32 *value)
{
    bool found = false;
    for (const auto &w : writes)
        if (w.first == addr) {
            *value = w.second;
            found = true;
        }
    return found;
}

// Camera 0 set to 1080p at 30 fps, started, stopped once its first result reached the application:
// the board (or the board with its bus channels never going idle) as the front end sees it.
run_result Run_Front_End(bool neverIdle)
{
    std::string board = Source("examples/boards/default.json");
    if (neverIdle) {
        std::string text = Read_File(board);
        const size_t at = text.find("\"faults\": {}");
        EXPECT_NE(at, std::string::npos);
        if (at != std::string::npos) text.replace(at, 12, "\"faults\": {\"cbcNeverIdle\": true}");
        board = (fs::path(Test_Env_Dir()) / "never-idle.json").string();
        Write_File(board, text);
    }
    return Run_Staged(Until_First_Result("set:camid=0,fps=30,pWidth=1920,pHeight=1080\nstart\n"), board, false);
}

}  // namespace

// At set-up the front end programs TOP, VIN and IFBC for 1080p at 30 fps; at the stop the kept
// stream-off buffer disables and resets IFBC's channels, closes TOP, and asks the bus channels to
// go idle; Destroy reports the hardware's answer.
TEST(LumacamRun, TheFrontEndIsProgrammedAtSetUpAndStopsCleanly)
{
    run_result r = Run_Front_End(false);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(In_Order(r.out, {"camera 0 started", "camera 0 stopped", "exited"}));
    ASSERT_NE(r.journal, nullptr);
    const cJSON *j = r.journal.get();
    const auto init = Writes_Of_Type(j, CMD_TYPE_INIT);
    u32 v = 0;
    ASSERT_TRUE(Last_Write(init, 0x83C00064, &v));
    EXPECT_EQ(v, 0x6EEA8FFFu);
    ASSERT_TRUE(Last_Write(init, 0x83C00030, &v));
    EXPECT_EQ(v, 864u);
    ASSERT_TRUE(Last_Write(init, 0x83C00060, &v));
    EXPECT_EQ(v, 0xFFFFFFFFu);
    ASSERT_TRUE(Last_Write(init, 0x83C00068, &v));
    EXPECT_EQ(v, 0xFFFFFFFFu);
    ASSERT_TRUE(Last_Write(init, 0x83C00AEC, &v));
    EXPECT_EQ(v, (7840u << 16) | 2560u);
    // VIN enabled (0x83C00B68 bit 0) by some buffer before the stop.
    bool vinOn = false;
    for (u32 type : {CMD_TYPE_INIT, CMD_TYPE_STREAM_ON, CMD_TYPE_POST_STREAM_ON})
        if (Last_Write(Writes_Of_Type(j, type), 0x83C00B68, &v) && (v & 1u) != 0) vinOn = true;
    EXPECT_TRUE(vinOn);
    // IFBC channel 12 (registers from 0x83C005C0): the statistics buffer with 55,456-byte frames,
    // format 15, dump enabled.
    ASSERT_TRUE(Last_Write(init, 0x83C005D0, &v));
    EXPECT_NE(v, 0u);
    ASSERT_TRUE(Last_Write(init, 0x83C005E0, &v));
    EXPECT_EQ(v, 55456u);
    ASSERT_TRUE(Last_Write(init, 0x83C005DC, &v));
    EXPECT_EQ(v & 0x1Fu, 15u);
    EXPECT_EQ(v & (1u << 16), 1u << 16);

    // The stop: the kept buffer ran at the camera's stream-off; the idle pair answered idle and
    // the interrupts were masked last.
    const auto offApplies = Applies_Of_Type(j, CMD_TYPE_STREAM_OFF);
    std::vector<const cJSON *> ispOff;
    for (const cJSON *a : offApplies)
        if (cJSON_GetObjectItemCaseSensitive(a, "device")->valuedouble == static_cast<double>(CMD_DEV_ISP)) ispOff.push_back(a);
    ASSERT_EQ(ispOff.size(), 1u);
    EXPECT_TRUE(cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(ispOff[0], "deferred")));
    std::vector<u32> idle;
    const cJSON *entries = cJSON_GetObjectItemCaseSensitive(ispOff[0], "entries");
    for (const cJSON *e = entries != nullptr ? entries->child : nullptr; e != nullptr; e = e->next)
        if (cJSON_GetArrayItem(e, 2)->valuedouble == static_cast<double>(CMD_ACCESS_WRITE_READ_BACK)) idle.push_back(static_cast<u32>(cJSON_GetArrayItem(e, 1)->valuedouble) & 1u);
    EXPECT_EQ(idle, (std::vector<u32>{1, 1}));
    const cJSON *last = cJSON_GetArrayItem(entries, cJSON_GetArraySize(entries) - 1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(cJSON_GetArrayItem(last, 0)->valuedouble, 0x83C00064);
    EXPECT_EQ(cJSON_GetArrayItem(last, 1)->valuedouble, 0xFFFFFFFFu);
    EXPECT_EQ(Count_Of(r.out, "CBC_IDLE: wd 1,  rd: 1"), 1u) << r.out;
    EXPECT_EQ(Count_Of(r.out, "CBC_IDLE: wd 0"), 0u);
    Expect_Clean_End(j);
}

TEST(LumacamRun, BusChannelsThatNeverGoIdleAreReportedAtTheStop)
{
    run_result r = Run_Front_End(true);
    EXPECT_EQ(r.status, 0) << r.out;
    ASSERT_NE(r.journal, nullptr);
    EXPECT_EQ(Count_Of(r.out, "CBC_IDLE: wd 0,  rd: 0"), 1u) << r.out;
    EXPECT_EQ(Count_Of(r.out, "CBC_IDLE: wd 1"), 0u);
    Expect_Clean_End(r.journal.get());
}
