// lumacam's start-up as a user meets it, run as a separate process on a simulated board: command
// sources that end, cameras whose start fails, and an exit status that says what happened.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "test_build.h"
#include "lumacam_e2e.h"
#include "test_env.h"
#include "test_text.h"

namespace {

namespace fs = std::filesystem;

void Write_File(const fs::path &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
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

constexpr int Status_Of(int negativeErrno) { return (256 + negativeErrno) & 0xFF; }

const std::string k_start = "set:camid=0,fps=30,pWidth=1920,pHeight=1080\nstart\n";

TEST(StartupCommandSources, EachCommandSourceEndsWithItsStatusOrKeepsACameraStreaming)
{
    // A file under the host's /tmp given by its absolute path: on the simulated board /tmp is the
    // simulation root's, so the program does not find it.
    const std::string hostTmp = "/tmp/lumacam_startup_" + std::to_string(getpid()) + ".txt";
    Write_File(hostTmp, "exit\n");
    const std::string tmpMsg = "simroot/tmp/lumacam_startup_" + std::to_string(getpid()) + ".txt";
    const std::string name128(128, 'a');
    struct {
        const char *what;
        std::string file;       // the -f argument
        std::string text;       // written to cmds.txt when not empty or when the file is cmds.txt
        int status;
        std::vector<std::string> printed;  // in this order
        std::vector<std::string> absent;
    } cases[] = {
        {"missing file", "missing.txt", "", Status_Of(-ENOENT),
         {"failed to open missing.txt", "command file \"missing.txt\" (read as /", "/missing.txt): No such file"},
         {"Please enter cmd:"}},
        {"a folder", ".", "", Status_Of(-EISDIR), {"failed to open .", "): Is a directory"}, {"Please enter cmd:"}},
        {"an empty name", "", "", Status_Of(-ENOENT), {"invalid filename \n", "failed to open \n", "command file \"\""}, {}},
        {"128 characters", name128, "", Status_Of(-ENAMETOOLONG),
         {"invalid filename " + name128, "failed to open " + name128, "File name too long"}, {}},
        {"host /tmp path", hostTmp, "", Status_Of(-ENOENT), {"failed to open " + hostTmp, tmpMsg}, {"Got valid"}},
        {"empty file", "cmds.txt", "", Status_Of(-38),
         {"Please enter cmd:", "ended without \"exit\", no command source is left and no camera streams"}, {}},
        {"comments only", "cmds.txt", "# one\n#two\n", Status_Of(-38), {"no camera streams"}, {"Got valid"}},
        {"EXIT", "cmds.txt", "EXIT\n", Status_Of(-38), {"unknown command \"EXIT\" refused", "no camera streams"}, {}},
        {"a blank before exit", "cmds.txt", " exit\n", Status_Of(-38), {"unknown command \" exit\" refused"}, {}},
        // "exit" is taken; a file that started no camera ends -38 all the same.
        {"exit after a CR", "cmds.txt", "# a line\rexit", Status_Of(-38),
         {"Got valid cmdline(4): exit", "Daemon is exiting...", "exit status -38: no camera was started"},
         {"unknown command", "no command source"}},
        {"a BOM before exit", "cmds.txt", "\xEF\xBB\xBF" "exit\r\n", Status_Of(-38),
         {"Got valid cmdline(6): exit", "exit status -38: no camera was started"}, {"unknown command"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        lumacam_run run{.args = {"-f", c.file}, .timeout = std::chrono::seconds(5)};
        if (c.file == "cmds.txt") run.files.emplace_back("cmds.txt", c.text);
        const auto began = std::chrono::steady_clock::now();
        run_result r = Run_Lumacam_In_Test("source", run);
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
        EXPECT_FALSE(r.signalled);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_TRUE(In_Order(r.out, c.printed));
        for (const auto &a : c.absent) EXPECT_EQ(r.out.find(a), std::string::npos) << a << "\n" << r.out;
        EXPECT_NE(r.out.find("exited"), std::string::npos);
    }
    fs::remove(hostTmp);
}

TEST(StartupCommandSources, AFileWithoutExitLeavesTheCameraStreamingUntilASignalEndsIt)
{
    // -t: a frame-rate line every second instead of every ten, so the frames after the file's end
    // show within seconds.
    lumacam_run run{.dir = fs::path(Test_Env_Dir()) / "noexit",
                    .args = {"-t", "-f", "cmds.txt"},
                    .commands = k_start,
                    .boardJson = Board_Keeping("default.json", 1)};
    pid_t pid;
    ASSERT_EQ(Start_Lumacam(run, &pid), "");
    const fs::path out = run.dir / "stdout.txt";
    const std::string keep = "no command source is left: the cameras keep streaming until the process is ended";
    const bool told = Wait_Until([&] { return Read_File(out).find(keep) != std::string::npos; },
                                 std::chrono::seconds(20));
    // Frames keep coming after the file has ended.
    const size_t framesThen = Count_Of(Read_File(out), "ShowFps: Camera[0]");
    const bool more = told && Wait_Until([&] { return Count_Of(Read_File(out), "ShowFps: Camera[0]") > framesThen; },
                                         std::chrono::seconds(20));
    run_exit e;
    EXPECT_FALSE(Lumacam_Ended(pid, &e));
    kill(pid, SIGTERM);
    e = Wait_Lumacam(pid, std::chrono::seconds(10), std::chrono::milliseconds(20));
    const std::string text = Read_File(out);
    EXPECT_TRUE(told) << text;
    EXPECT_TRUE(more) << text;
    EXPECT_FALSE(e.killed);
    // SIGTERM stops the camera and ends the run with 128 + 15.
    EXPECT_FALSE(e.signalled);
    EXPECT_EQ(e.status, 143) << text;
    EXPECT_NE(text.find("every camera stopped after signal 15"), std::string::npos) << text;
    EXPECT_EQ(Count_Of(text, keep), 1u);
    EXPECT_EQ(text.find("start failed"), std::string::npos);
}

// A test process ended by its time limit (SIGKILL) takes its streaming lumacam with it: a run
// left behind would load the machine for every later test.
TEST(StartupCommandSources, AStreamingRunEndsWithTheProcessThatStartedIt)
{
    int link[2];
    ASSERT_EQ(pipe(link), 0);
    const fs::path dir = fs::path(Test_Env_Dir()) / "orphan";
    const pid_t starter = fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        close(link[0]);
        // -t: the first frame-rate line (streaming) a second after the first frame, not ten.
        lumacam_run run{.dir = dir, .args = {"-t", "-f", "cmds.txt"}, .commands = k_start};
        pid_t pid = -1;
        if (Start_Lumacam(run, &pid) != "") pid = -1;
        (void)!write(link[1], &pid, sizeof pid);
        for (;;) pause();
    }
    close(link[1]);
    pid_t pid = -1;
    ASSERT_EQ(read(link[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
    close(link[0]);
    ASSERT_GT(pid, 0);
    // Streaming, then the starter is killed as CTest kills a test past its limit.
    const fs::path out = dir / "stdout.txt";
    const bool streamed = Wait_Until([&] { return Read_File(out).find("ShowFps: Camera[0]") != std::string::npos; },
                                     std::chrono::seconds(60));
    kill(starter, SIGKILL);
    waitpid(starter, nullptr, 0);
    // Gone, or a zombie waiting for a reaper: either way no longer running.
    auto running = [pid] {
        const std::string stat = Read_File("/proc/" + std::to_string(pid) + "/stat");
        const size_t close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
    };
    const bool ended = Wait_Until([&] { return !running(); }, std::chrono::seconds(20));
    if (!ended) kill(pid, SIGKILL);
    EXPECT_TRUE(streamed) << Read_File(out);
    EXPECT_TRUE(ended);
}

// A camera whose start fails is reported as failed (never "started"), the other cameras stream
// (each is reported started once it streams), and the run's status at "exit" says a start failed.
TEST(StartupCameras, AFailedStartIsReportedTheOtherCameraStreamsAndTheExitStatusSaysSo)
{
    const std::string stream0 = "set:camid=0,fps=30,pWidth=1920,pHeight=1080\n";
    std::string five;
    for (int i = 0; i < 5; i++) five += "set:camid=" + std::to_string(i) + ",fps=30,pWidth=1920,pHeight=1080\n";
    struct {
        const char *what;
        std::string setup;  // up to and with "start"; it stops once every awaited line is printed
        std::vector<std::string> awaits;
        std::string board;  // an example board file
        u32 failed;         // the camera that must not be reported started
        int status;
        std::vector<std::string> printed;  // in this order
    } cases[] = {
        {"a size no stream configuration has", stream0 + "set:camid=1,fps=30,pWidth=1000,pHeight=700\nstart\n",
         {"ShowFps: Camera[0]"}, "default.json", 1, Status_Of(-38),
         {"start failed for camera 1! res = -22", "ShowFps: Camera[0]", "camera 0 stopped",
          "exit status -38: a camera failed to start"}},
        // No module of the catalogue has a DOL4 tuning set: refused at "set", before any start.
        {"hdr=5", stream0 + "set:camid=1,fps=30,pWidth=1920,pHeight=1080,hdr=5\nstart\n", {"ShowFps: Camera[0]"},
         "default.json", 1, 0,
         {"hdr=5 (DOL4) refused for camera 1", "modes with one: 0 (normal), 1 (DOL2), 2 (DOL3)", "camera 0 started",
          "ShowFps: Camera[0]", "camera 0 stopped"}},
        // The ISP serves four contexts without full-page mode: the fifth camera is refused at its
        // start, the four before it stream.
        {"a fifth camera", five + "start\n", {"ShowFps: Camera[3]"}, "four-imx415.json", 4, Status_Of(-38),
         {"camera 4 refused: 4 cameras are open and the ISP serves 4 without full-page mode",
          "start failed for camera 4! res = -16", "camera 3 started", "ShowFps: Camera[3]",
          "exit status -38: a camera failed to start"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        run_result r = Run_Lumacam_In_Test("start", {.args = {"-t", "-f", "cmds.txt"},
                                                     .boardJson = Board_Keeping(c.board, 1),
                                                     .timeout = std::chrono::seconds(120),
                                                     .stages = Stream_Until(c.setup, c.awaits)});
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_TRUE(In_Order(r.out, c.printed));
        EXPECT_EQ(r.out.find("camera " + std::to_string(c.failed) + " started"), std::string::npos);
        EXPECT_EQ(Count_Of(r.out, "camera 0 started"), 1u);
        EXPECT_EQ(r.out.find("delivered no frame"), std::string::npos);
    }
}

// A camera whose video node fails at stream-on (a stream-on request refused once) or is missing
// from the board: its start fails with the cause printed before it (it is never reported started),
// the other camera streams, and the exit status says that a start failed. One test per case: each
// is a run of several seconds.
struct stream_on_case {
    const char *name;
    const char *fault;  // the board's "faults" or "isp" member
    const char *cause;
};
void PrintTo(const stream_on_case &c, std::ostream *os) { *os << c.name; }

class StartupStreamOn : public ::testing::TestWithParam<stream_on_case> {};

const stream_on_case k_streamOnCases[] = {
    {"SFmtRefused", R"("faults":{"failIoctl":[{"node":"/dev/video1","request":"VIDIOC_S_FMT"}]})",
     "ioctl VIDIOC_S_FMT failed ! res = -5"},
    {"ReqbufsRefused", R"("faults":{"failIoctl":[{"node":"/dev/video1","request":"VIDIOC_REQBUFS","errno":12}]})",
     "VIDIOC_REQBUFS failed !"},
    {"StreamonRefused", R"("faults":{"failIoctl":[{"node":"/dev/video1","request":"VIDIOC_STREAMON"}]})",
     "VIDIOC_STREAMON failed !"},
    // Camera 1 has no video node: it still joins the cameras' common stream-on, so camera 0 streams.
    {"NoVideoNode", R"("isp":{"videoNodes":1})",
     "no video node under /dev/ has the bus information platform:selvo_isp_v4l2-01"},
};

TEST_P(StartupStreamOn, TheCauseIsNamedTheOtherCameraStreamsAndTheExitStatusSaysSo)
{
    const stream_on_case &c = GetParam();
    std::string two;
    for (int i = 0; i < 2; i++)
        two += "set:camid=" + std::to_string(i) + ",fps=30,pWidth=1920,pHeight=1080,vWidth=1280,vHeight=720,vFmt=NV12\n";
    // The record keeps one entry of each list, as the other runs' boards do.
    const std::string board = std::string(R"({"ports":[{"port":0,"sensor":"imx415"},{"port":1,"sensor":"imx415"}],)"
                                          R"("timing":{"delayScale":0},"record":{"keep":1},)") +
                              c.fault + "}";
    run_result r = Run_Lumacam_In_Test("streamon", {.args = {"-t", "-f", "cmds.txt"},
                                                    .boardJson = board,
                                                    .timeout = std::chrono::seconds(120),
                                                    .stages = Stream_Until(two + "start\n", {"ShowFps: Camera[0]"})});
    EXPECT_EQ(r.status, Status_Of(-38)) << r.out;
    EXPECT_TRUE(In_Order(r.out, {c.cause, "start failed for camera 1! res = ", "ShowFps: Camera[0]",
                                 "camera 1 stopped", "exit status -38: a camera failed to start"}));
    EXPECT_EQ(Count_Of(r.out, "camera 0 started"), 1u);
    EXPECT_EQ(r.out.find("camera 1 started"), std::string::npos);
    EXPECT_EQ(r.out.find("ShowFps: Camera[1]"), std::string::npos);
    // The failed camera is not flushed nor asked for frames afterwards: no later error of its own.
    EXPECT_EQ(r.out.find("delivered no frame"), std::string::npos);
    EXPECT_EQ(r.out.find("Handle request failed"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Faults, StartupStreamOn, ::testing::ValuesIn(k_streamOnCases),
                         [](const ::testing::TestParamInfo<stream_on_case> &info) { return std::string(info.param.name); });

// A log path that cannot be opened (a folder): reported once, and the error lines of a failing
// start still reach the console.
TEST(StartupLog, ALogPathThatCannotBeOpenedSendsTheLinesToTheConsole)
{
    run_result r = Run_Lumacam_In_Test(
        "logpath", {.args = {"-f", "cmds.txt"},
                    .commands = "log:logPath=/mnt\nset:camid=0,fps=30,pWidth=1000,pHeight=700\nstart\nexit\n",
                    .timeout = std::chrono::seconds(60)});
    EXPECT_EQ(r.status, Status_Of(-38)) << r.out;
    EXPECT_EQ(Count_Of(r.out, "failed to open /mnt"), 1u) << r.out;
    EXPECT_EQ(Count_Of(r.out, "its lines go to the console"), 1u);
    EXPECT_TRUE(In_Order(r.out, {"its lines go to the console",
                                 "ERROR! Invalid configure stream. sizeHit:0 outportHit:0 outputStreamNum:1",
                                 "start failed for camera 0! res = -22"}));
}

// A start on the default board prints no ERROR line anywhere (the probe of the ports without a
// sensor included), and the four-camera board streams all four cameras.
TEST(StartupCameras, ADefaultStartPrintsNoErrorAndTheFourCameraBoardStreamsAllFour)
{
    run_result one = Run_Lumacam_In_Test("quiet", {.args = {"-t", "-f", "cmds.txt"},
                                                   .boardJson = Board_Keeping("default.json", 1),
                                                   .ownStderr = true,
                                                   .timeout = std::chrono::seconds(120),
                                                   .stages = Stream_Until(k_start, {"ShowFps: Camera[0]"})});
    EXPECT_EQ(one.status, 0) << one.out;
    EXPECT_EQ(one.out.find("ERROR"), std::string::npos) << one.out;
    EXPECT_EQ(one.err.find("ERROR"), std::string::npos) << one.err;
    EXPECT_EQ(one.out.find("fd is not open"), std::string::npos);
    EXPECT_NE(one.out.find("ShowFps: Camera[0]"), std::string::npos);

    std::string four;
    for (int i = 0; i < 4; i++) four += "set:camid=" + std::to_string(i) + ",fps=30,pWidth=1920,pHeight=1080\n";
    // Stopped once every camera has shown a frame rate, in whatever order their lines come (awaited
    // one after the other, a camera whose line came first would wait for its next one).
    const command_stage allFour = Stop_Once([](const std::string &out) {
        for (int i = 0; i < 4; i++)
            if (out.find("ShowFps: Camera[" + std::to_string(i) + "]") == std::string::npos) return false;
        return true;
    });
    run_result r = Run_Lumacam_In_Test("four", {.args = {"-t", "-f", "cmds.txt"},
                                                .boardJson = Board_Keeping("four-imx415.json", 1),
                                                .timeout = std::chrono::seconds(120),
                                                .stages = {{"", four + "start\n"}, allFour}});
    EXPECT_EQ(r.status, 0) << r.out;
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Count_Of(r.out, "camera " + std::to_string(i) + " started"), 1u);
        EXPECT_NE(r.out.find("ShowFps: Camera[" + std::to_string(i) + "]"), std::string::npos);
    }
    EXPECT_EQ(r.out.find("start failed"), std::string::npos);
    EXPECT_EQ(r.out.find("delivered no frame"), std::string::npos);
}

// Two video streams that need two outputs of one conversion port (NV12 and RGB24) are refused at
// configuration, not at the first request; the preview and NV12 video of a valid line stream on.
TEST(StartupCameras, AStreamCombinationWithoutOutputPortsIsRefusedAtConfiguration)
{
    const std::string video = "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1920,vHeight=1080,vFmt=NV12";
    // Two RGB streams: both need the one RGB port set, in whichever order they are listed.
    run_result bad = Run_Lumacam_In_Test("ports", {.args = {"-t", "-f", "cmds.txt"},
                                                   .commands = "set:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=1920,"
                                                               "vHeight=1080,vFmt=RGB24,v1Width=1920,v1Height=1080,"
                                                               "v1Fmt=RGB24\nstart\nexit\n",
                                                   .boardJson = Board_Keeping("default.json", 1),
                                                   .timeout = std::chrono::seconds(60)});
    EXPECT_EQ(bad.status, Status_Of(-38)) << bad.out;
    EXPECT_TRUE(In_Order(bad.out, {"stream 2 (format 5, 1920x1080): no ISP output port left for this combination",
                                   "start failed for camera 0! res = -22", "Daemon is exiting..."}));
    EXPECT_EQ(bad.out.find("camera 0 started"), std::string::npos);

    run_result good = Run_Lumacam_In_Test(
        "ports", {.args = {"-t", "-f", "cmds.txt"},
                  .boardJson = Board_Keeping("default.json", 1),
                  .timeout = std::chrono::seconds(120),
                  .stages = Stream_Until(video + "\nstart\n", {"Fmt[0], W x H [1920 x 1080] ------ FPS: "})});
    EXPECT_EQ(good.status, 0) << good.out;
    // The result's buffers are the NV12 video's (the preview has no device buffers).
    EXPECT_NE(good.out.find("Fmt[0], W x H [1920 x 1080] ------ FPS: "), std::string::npos) << good.out;
    EXPECT_EQ(good.out.find("no ISP output port left"), std::string::npos);
}

// The simulation's prefix of a run's IPC names: "lcsim_", the FNV-1a hash of its root's tmp/
// folder in 16 hex digits, "_".
std::string Ipc_Prefix(const lumacam_run &run)
{
    u64 hash = 1469598103934665603ull;
    for (const char c : (run.dir / "simroot" / "tmp").string()) hash = (hash ^ static_cast<u8>(c)) * 1099511628211ull;
    char text[40];
    snprintf(text, sizeof text, "lcsim_%016llx_", static_cast<unsigned long long>(hash));
    return text;
}

std::vector<std::string> Shm_Entries(const std::string &part)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/dev/shm", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find("lcsim_") != std::string::npos && name.find(part) != std::string::npos) out.push_back(name);
    }
    return out;
}

// Two runs with the NPU hand-off at once: each has its own semaphore and shared memory (named
// under its simulation root), and neither is left on the host after the runs.
TEST(StartupNpu, ParallelRunsShareNoSemaphoreNorSharedMemoryAndLeaveNone)
{
    // Each run holds its camera until this test has listed what both made, so neither has ended
    // (and removed its names) by then, however slowly a sanitizer build starts.
    std::atomic<bool> listed{false};
    const std::vector<command_stage> stages = {
        {"", k_start + "xpu:npuEn=1,npuWidth=64,npuHeight=32\n"},
        {"get npu_mem_fd success", ""},
        // A camera stopped before its first frame would rightly fail the run.
        {"ShowFps: Camera[0]", "stop\nexit\n", 1, [&listed] { return listed.load(); }}};
    // Folders of their own each time: a repeated case must not read the last run's output.
    static int runs = 0;
    const std::string n = std::to_string(++runs);
    lumacam_run a{.dir = fs::path(Test_Env_Dir()) / ("npu_a" + n),
                  .args = {"-t", "-f", "cmds.txt"},
                  .boardJson = Board_Keeping("default.json", 1),
                  .timeout = std::chrono::seconds(240),
                  .stages = stages};
    lumacam_run b = a;
    b.dir = fs::path(Test_Env_Dir()) / ("npu_b" + n);
    run_result ra, rb;
    std::thread ta([&] { ra = Run_Lumacam_Process(a); });
    std::thread tb([&] { rb = Run_Lumacam_Process(b); });
    auto made = [](const lumacam_run &r) {
        return Read_File(r.dir / "stdout.txt").find("get npu_mem_fd success") != std::string::npos;
    };
    const bool both = Wait_Until([&] { return made(a) && made(b); }, std::chrono::seconds(120));
    const std::vector<std::string> during = Shm_Entries("lcsim_");
    listed = true;
    ta.join();
    tb.join();
    EXPECT_EQ(ra.error, "");
    EXPECT_EQ(rb.error, "");
    EXPECT_TRUE(both);
    EXPECT_EQ(ra.status, 0) << ra.out;
    EXPECT_EQ(rb.status, 0) << rb.out;
    // Each run's names carry its own prefix (other programs on the host may hold names of their
    // own): both runs' shared memory and semaphore existed while they ran, none is left after.
    const std::vector<std::string> after = Shm_Entries("lcsim_");
    for (const lumacam_run *r : {&a, &b}) {
        const std::string prefix = Ipc_Prefix(*r);
        SCOPED_TRACE(prefix);
        for (const std::string &name : {prefix + "my_shared_memory", "sem." + prefix + "sem_npu"}) {
            EXPECT_NE(std::find(during.begin(), during.end(), name), during.end()) << name << " missing; " << testing::PrintToString(during);
            EXPECT_EQ(std::find(after.begin(), after.end(), name), after.end()) << name << " left behind";
        }
    }
}

}  // namespace
