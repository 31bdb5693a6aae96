// What lumacam does under each fault a board file can schedule, one run per fault: the lines it
// prints, whether the stream goes on after the fault, its exit status, and what the simulation's
// record shows lost. The rows are the reference for what the system does under each fault; where
// the firmware today says nothing (a silent row) or loses more than the fault touched, the row
// records that outcome as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "lumacam_e2e.h"
#include "test_build.h"
#include "test_text.h"

namespace {

// The fault strikes at frame 45 (1.5 s into the stream).
constexpr u32 k_at = 45;
// The board's starts of frame go on this far past the fault: the stream ran on after it.
constexpr u32 k_runOn = 60;
// The firmware's frame-rate line shows this far past the fault in the plain build: it counts frames
// again after a fault that ended.
constexpr u32 k_fpsOn = 30;
constexpr u32 k_sof = 0x1000000u, k_statsDone = 0x1000u;
constexpr u32 k_toEnd = UINT_MAX;
// The widest span a busy host's hiccup gives up on a camera the fault did not touch (the pipe
// frame at most four frames behind SOF, one camera to the ISP).
constexpr u32 k_hiccupFrames = 4;

const char k_preview[] = "log:levelMask=3333333333343\nset:camid=0,fps=30,pWidth=1920,pHeight=1080\n";
// A small video stream besides the preview: its buffers are the ones queued to the driver.
const char k_video[] =
    "log:levelMask=3333333333343\nset:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=640,vHeight=480,vFmt=NV12\n";
// The same video stream through the geometry engine (the lens's correction).
const char k_videoCorrected[] = "log:levelMask=3333333333343\nset:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=640,"
                                "vHeight=480,vFmt=NV12,gdcMode=1\n";
constexpr u32 k_videoPort = 0x18;
// The run's exit status when a camera stalled or failed to stop (-38).
constexpr int k_failedExit = 218;
// The stall watch's lines: a streaming camera without a frame for 2 s, its frames back, the exit.
const char k_stalled[] = "camera 0 delivered no frame for 2 s after frame ";
const char k_stallEnds[] = "camera 0 delivers frames again: frame ";
const char k_stallExit[] = "exit status -38: a camera delivered no frame for 2 s while streaming";
// Two cameras with a small video stream each; the second camera's takes the next output port.
const char k_twoVideos[] =
    "log:levelMask=3333333333343\nset:camid=0,fps=30,pWidth=1920,pHeight=1080,vWidth=640,vHeight=480,vFmt=NV12\n"
    "set:camid=1,fps=30,pWidth=1920,pHeight=1080,vWidth=640,vHeight=480,vFmt=NV12\n";
constexpr u32 k_secondVideoPort = 0x60;
// Continuous focus from the start, with the AF's own lines (the 3A group at INFO, its AF module).
const char k_focus[] =
    "log:levelMask=3333333433343,sw3aMask=4\nset:camid=0,fps=30,pWidth=1920,pHeight=1080,afMode=1\n";
// The AF's report of a finished search, with the position it believes the lens is at.
const char k_moveComplete[] = "[MoveComplete]finalZoom:";
// The AF's report of a search its motor refused, with the position the lens stayed at.
const char k_searchStopped[] = "search stopped, lens at ";
const char k_onePort[] = R"([{"port": 0, "sensor": "imx415", "motor": "dw9714"}])";
const char k_twoPorts[] =
    R"([{"port": 0, "sensor": "imx415", "motor": "dw9714"}, {"port": 1, "sensor": "imx415", "motor": "dw9714"}])";

struct fault_row {
    const char *name;
    const char *entry;                // the "faults": "schedule" entry
    std::vector<const char *> lines;  // what the firmware prints (the simulation's own lines aside)
    bool recovers;                    // frames complete after the fault
    u32 lostSofFirst = 0, lostSofLast = 0;      // start-of-frame numbers that never came (0: none)
    u32 lostStatsFirst = 0, lostStatsLast = 0;  // frames whose statistics never came (k_toEnd: to the end)
    u32 repeatedSof = 0;                        // start-of-frame numbers posted twice
    u32 failedSettingsMin = 0;                  // settings the hardware refused from the fault on
    u32 failedSettingsUntil = 0;                // ... none later than this frame (k_toEnd: any)
    std::vector<const char *> onceLines = {};   // printed exactly once (a report, not one per poll)
    u32 droppedFirst = 0, droppedLast = 0;      // frames the pipeline gives up ("cam N: Drop (a ~ b)")
    double fpsDipBelow = 0;                     // a frame-rate line shows less than this (0: not checked)
    int status = 0;                             // the exit status
    u32 camera = 0;                             // the camera the fault strikes
    u32 at = k_at;                              // ... at this frame of its
    const char *setup = k_preview;              // the log and "set" lines before "start"
    const char *ports = k_onePort;              // the board's "ports"
    // Unless none, the run stops once this is printed rather than after a number of frames (a row
    // that recovers also waits for the frame-rate line it checks): where the faulted camera's frames
    // stop, the frame count the other rows wait for is never reached.
    const char *stopOn = nullptr;
    u32 deliveredUpTo = 0;  // a row that does not recover: its last frame-rate line is at most this far past the fault
    bool boardStops = false;                    // the board posts no start of frame after the fault
    u32 videoPort = 0;                          // the faulted camera's video port (0: no video stream)
    bool lensHeld = false;                      // the lens stays where it was when the fault struck
    std::vector<const char *> absentLines = {};  // never printed
    bool corrected = false;                     // the video stream goes through the geometry engine
};

void PrintTo(const fault_row &r, std::ostream *os) { *os << r.name; }

const fault_row k_rows[] = {
    {.name = "dropSof",
     .entry = R"({"frame": 45, "kind": "dropSof", "count": 3})",
     .lines = {"msg 0x1000000 Drop 45 ~ 47"},
     .recovers = true,
     .lostSofFirst = 45,
     .lostSofLast = 47,
     .lostStatsFirst = 45,
     .lostStatsLast = 47,
     .droppedFirst = 45,
     .droppedLast = 47,
     .setup = k_video,
     .videoPort = k_videoPort},
    {.name = "repeatSof",
     .entry = R"({"frame": 45, "kind": "repeatSof"})",
     .lines = {"msg 0x1000000 dulpicate 45"},
     .recovers = true,
     .repeatedSof = 1},
    {.name = "stopStatsFor30Frames",
     .entry = R"({"frame": 45, "kind": "stopStats", "frames": 30})",
     .lines = {"***** AE Miss detected in isr, reset camIdx:0", "msg 0x1000 Drop 45 ~ 74"},
     .recovers = true,
     .lostStatsFirst = 45,
     .lostStatsLast = 74},
    // The frame's completion travels with its statistics: without them no frame completes again.
    // Two seconds on, the camera is reported stalled with its last frame; the exit status says so.
    {.name = "stopStatsForEver",
     .entry = R"({"frame": 45, "kind": "stopStats", "frames": "forever"})",
     .lines = {"***** AE Miss detected in isr, reset camIdx:0"},
     .recovers = false,
     .lostStatsFirst = 45,
     .lostStatsLast = k_toEnd,
     .onceLines = {k_stalled, k_stallExit},
     .status = k_failedExit,
     .stopOn = k_stalled,
     .absentLines = {k_stallEnds}},
    {.name = "errorIrq",
     .entry = R"({"frame": 45, "kind": "errorIrq", "overview": "0x20", "b8": "0x80000000"})",
     .lines = {"NOTIFY_MSG_ERROR: hwCamIdx 0, hwFrmCnt 45", "INT_VIN_DAR3_WR_OVFL"},
     .recovers = true},
    // Each frame's sensor settings fail while the sensor does not answer: the refused apply and the
    // overdue, refused setting are reported every frame, with no escalation beyond that.
    {.name = "sensorNoAckThenResumes",
     .entry = R"({"frame": 45, "kind": "sensorNoAck", "resumeFrame": 75})",
     .lines = {"ioctl VIDIOC_APPLY_CMD failed -5", "Cmdr_Apply(", "Error! res = -5", "HW setting overdue!",
               "HW setting refused !"},
     .recovers = true,
     .failedSettingsMin = 20,
     .failedSettingsUntil = 76},
    {.name = "sensorNoAckForEver",
     .entry = R"({"frame": 45, "kind": "sensorNoAck"})",
     .lines = {"ioctl VIDIOC_APPLY_CMD failed -5", "Error! res = -5", "HW setting overdue!", "HW setting refused !"},
     .recovers = true,
     .failedSettingsMin = 60,
     .failedSettingsUntil = k_toEnd},
    // The focus motor is written only while focus runs: a preview without it does not notice.
    {.name = "motorNoAck",
     .entry = R"({"frame": 45, "kind": "motorNoAck", "resumeFrame": 75})",
     .lines = {},
     .recovers = true},
    // The motor stops acknowledging before the first focus search: the lens position the search
    // sends is refused (the command pool reports it), the motor control says the lens stayed, and
    // the AF stops its search there rather than report a move it never made. The frames go on.
    {.name = "motorNoAckDuringFocus",
     .entry = R"({"frame": 30, "kind": "motorNoAck"})",
     .lines = {"HW setting refused ! ", "the focus motor refused the move to ", k_searchStopped},
     .recovers = true,
     .at = 30,
     .setup = k_focus,
     .lensHeld = true,
     .absentLines = {k_moveComplete}},
    {.name = "failIoctlApplyCmd",
     .entry = R"({"frame": 45, "kind": "failIoctl", "node": "/dev/v4l-subdev0", "request": "VIDIOC_APPLY_CMD"})",
     .lines = {"ioctl VIDIOC_APPLY_CMD failed -5"},
     .recovers = true},
    // The ISP's commands refused thirty calls in a row (a loaded host's late frames meet refusals
    // too): a refused pass keeps its frame's statistics buffer and is retried, and the frames go
    // on once the commands are taken again. (Each refused pass lost a buffer; once the few were
    // gone no frame completed again, for good, while the board went on.) On a loaded host the
    // register's loop meets some of the refusals, at two frames' start of line in a row: those
    // frames settle refused, and the ISP node closes them rather than wait for an apply that
    // never comes (it waited for good: no frame ran again, nothing more was filed).
    {.name = "failIoctlApplyCmdThirtyInARow",
     .entry = R"({"frame": 45, "kind": "failIoctl", "node": "/dev/v4l-subdev0", "request": "VIDIOC_APPLY_CMD", )"
              R"("count": 30})",
     .lines = {"ioctl VIDIOC_APPLY_CMD failed -5"},
     .recovers = true},
    // A failed dequeue is reported naming the node, the request and the errno, and counted when
    // the run of failures ends; nothing is lost, the buffer or event waits for the next poll. Every
    // stream of the camera polls /dev/video0, so which of them meets the failure varies; the
    // statistics stream's node never dequeues a buffer, so its run ends only at the stop.
    {.name = "failIoctlDqbuf",
     .entry = R"({"frame": 45, "kind": "failIoctl", "node": "/dev/video0", "request": "VIDIOC_DQBUF"})",
     .lines = {"errno 5 first, 5 last; "},
     .recovers = true,
     .onceLines = {"VIDIOC_DQBUF failed on /dev/video0 (camId:0 streamId:",
                   "VIDIOC_DQBUF failed 1 times on /dev/video0 (camId:0 streamId:"}},
    // Two in a row on the one event thread: one report, one count.
    {.name = "failIoctlDqevent",
     .entry = R"({"frame": 45, "kind": "failIoctl", "node": "/dev/video16", "request": "VIDIOC_DQEVENT"},)"
              R"({"frame": 45, "kind": "failIoctl", "node": "/dev/video16", "request": "VIDIOC_DQEVENT", "nth": 2})",
     .lines = {},
     .recovers = true,
     .onceLines = {"VIDIOC_DQEVENT failed on /dev/video16 (camId:-1 streamId:0): errno 5, retrying",
                   "VIDIOC_DQEVENT failed 2 times on /dev/video16 (camId:-1 streamId:0), errno 5 first, 5 last; "
                   "works again"}},
    // A buffer the driver refuses goes back to its pool and its request is queued again at the
    // device's next offer (10 ms later at the earliest): the stream goes on, nothing is lost.
    {.name = "failQbufEagain",
     .entry = R"({"frame": 45, "kind": "failIoctl", "node": "/dev/video0", "request": "VIDIOC_QBUF", "errno": 11})",
     .lines = {"VIDIOC_QBUF failed ! "},
     .recovers = true,
     .onceLines = {"cam 0: VIDIOC_QBUF refused stream 1 buffer ",
                   "res = -11: the buffer goes back to its pool and the request is queued again",
                   "cam 0: buffers reach the hardware again after 1 refusals in "},
     .setup = k_video,
     .videoPort = k_videoPort},
    // Sixteen refusals in a row: the hardware runs out of queued buffers and writes frames into
    // its reserved buffer. Those frames are lost, and counted where the rate is shown; the
    // pictures after them keep the numbers of the frames they hold.
    {.name = "failQbufEagainSixteenInARow",
     .entry = R"({"frame": 45, "kind": "failIoctl", "node": "/dev/video0", "request": "VIDIOC_QBUF", "errno": 11, )"
              R"("count": 16})",
     .lines = {"VIDIOC_QBUF failed ! "},
     .recovers = true,
     .onceLines = {"cam 0: buffers reach the hardware again after 16 refusals in "},
     .setup = k_video,
     .videoPort = k_videoPort},
    {.name = "failQbufEio",
     .entry = R"({"frame": 45, "kind": "failIoctl", "node": "/dev/video0", "request": "VIDIOC_QBUF"})",
     .lines = {"VIDIOC_QBUF failed ! "},
     .recovers = true,
     .onceLines = {"cam 0: VIDIOC_QBUF refused stream 1 buffer ",
                   "res = -5: the buffer goes back to its pool and the request is queued again",
                   "cam 0: buffers reach the hardware again after 1 refusals in "},
     .setup = k_video,
     .videoPort = k_videoPort},
    // A buffer that cannot be mapped for its import waits for the next offer the same way.
    {.name = "failMmap",
     .entry = R"({"frame": 45, "kind": "failMmap"})",
     .lines = {"buffer import failed ! ret = -38"},
     .recovers = true,
     .onceLines = {"cam 0: stream 1 buffer ", "could not be imported, res = -38: the request is queued again",
                   "cam 0: buffers reach the hardware again after 1 refusals in "},
     .setup = k_video,
     .videoPort = k_videoPort},
    // Camera 1 of two refused for good: after a second of refusals without a success its stream
    // ends, reported, and the stall watch names its last frame (the exit status is non-zero), while
    // camera 0 streams on beside it and loses nothing. The board streams camera 1 on; the buffers
    // it dequeued before keep their order.
    {.name = "failQbufForEverOnCameraOneOfTwo",
     .entry = R"({"camera": 1, "frame": 45, "kind": "failIoctl", "node": "/dev/video1", "request": "VIDIOC_QBUF", )"
              R"("count": "forever"})",
     .lines = {"refusals, last res = -5): the camera's stream ends"},
     .recovers = false,
     .onceLines = {"cam 1: VIDIOC_QBUF refused stream 1 buffer ", "cam 1: no buffer reached the hardware for ",
                   "camera 1 delivered no frame for 2 s after frame ", k_stallExit},
     .status = k_failedExit,
     .camera = 1,
     .setup = k_twoVideos,
     .ports = k_twoPorts,
     .stopOn = "camera 1 delivered no frame for 2 s after frame ",
     .deliveredUpTo = 5,
     .videoPort = k_secondVideoPort,
     .absentLines = {"again after", "camera 0 delivered no frame"}},
    {.name = "failOpenIspDevice",
     .entry = R"({"frame": 45, "kind": "failOpen", "path": "/dev/v4l-subdev0"})",
     .lines = {"open isp failed."},
     .recovers = true},
    // A stalled frame engine: the firmware keeps no frame timeout, so the one sign of the stall is
    // the frame rate it prints for the second that holds it (0.7 s without frames: at most about
    // 18 fps); the frames go on afterwards.
    {.name = "pauseEngine",
     .entry = R"({"frame": 45, "kind": "pause", "ms": 700})",
     .lines = {},
     .recovers = true,
     .fpsDipBelow = 22,
     .absentLines = {"delivered no frame for"}},
    // Paused for 5 s: the camera is reported stalled after 2 s, naming its last frame, and again
    // when its frames come back; they go on and nothing of the board's is lost, but the stall
    // makes the exit status non-zero.
    {.name = "pauseEngineFiveSeconds",
     .entry = R"({"frame": 45, "kind": "pause", "ms": 5000})",
     .lines = {},
     .recovers = true,
     .onceLines = {k_stalled, k_stallEnds, k_stallExit},
     .status = k_failedExit,
     .stopOn = k_stallEnds},
    // Paused for good: the board starts no frame after the fault; the stall is reported once.
    {.name = "pauseEngineForEver",
     .entry = R"({"frame": 45, "kind": "pause", "ms": "forever"})",
     .lines = {},
     .recovers = false,
     .onceLines = {k_stalled, k_stallExit},
     .status = k_failedExit,
     .stopOn = k_stalled,
     .boardStops = true,
     .absentLines = {k_stallEnds}},
    // A stream-off the driver refuses (at the stop): said with the node, the camera's close and
    // stop fail, and the exit status says a camera failed to stop. Nothing before it is lost.
    {.name = "failStreamOff",
     .entry = R"({"frame": 45, "kind": "failIoctl", "node": "/dev/video0", "request": "VIDIOC_STREAMOFF"})",
     .lines = {"VIDIOC_STREAMOFF failed ! res = -5", "stop failed for camera 0! res = -5"},
     .recovers = true,
     .onceLines = {"/dev/video0 did not stream off, res = -5", "cam 0: its video nodes did not stream off, res = -5",
                   "exit status -38: a camera failed to stop"},
     .status = k_failedExit},
};

// The stream runs until the firmware has seen a few frames more than the board must have started
// after the fault (about 3.7 s in the plain build), however slowly a sanitizer build on a loaded
// machine gets there.
constexpr u32 k_runTo = k_at + k_runOn + 5;

// A camera's frame-rate line, up to its frame number.
std::string Fps_Tag(u32 camera) { return "ShowFps: Camera[" + std::to_string(camera) + "], Stream[0], Frame["; }

// The last number after `tag` in the output (0 when there is none).
u32 Last_Number(const std::string &out, const std::string &tag)
{
    const size_t at = out.rfind(tag);
    return at == std::string::npos ? 0 : static_cast<u32>(std::strtoul(out.c_str() + at + tag.size(), nullptr, 10));
}

// The highest frame of a camera's frame-rate lines (0: none).
u32 Last_Fps_Frame(const std::string &out, u32 camera)
{
    const std::string tag = Fps_Tag(camera);
    u32 last = 0;
    for (size_t at = out.find(tag); at != std::string::npos; at = out.find(tag, at + 1))
        last = std::max<u32>(last, static_cast<u32>(std::strtoul(out.c_str() + at + tag.size(), nullptr, 10)));
    return last;
}

// The frame rates a camera's lines show, in order.
std::vector<double> Fps_Of(const std::string &out, u32 camera)
{
    const std::string tag = Fps_Tag(camera);
    std::vector<double> v;
    for (size_t at = out.find(tag); at != std::string::npos; at = out.find(tag, at + 1)) {
        const size_t f = out.find("FPS: ", at), eol = out.find('\n', at);
        if (f != std::string::npos && f < eol) v.push_back(std::stod(out.substr(f + 5)));
    }
    return v;
}

// The spans the pipeline of a camera gave up, in the order it printed them.
std::vector<std::pair<u32, u32>> Dropped_Spans(const std::string &out, u32 camera = 0)
{
    const std::string tag = "cam " + std::to_string(camera) + ": Drop (";
    std::vector<std::pair<u32, u32>> spans;
    for (size_t at = out.find(tag); at != std::string::npos; at = out.find(tag, at + 1)) {
        unsigned a = 0, b = 0;
        if (sscanf(out.c_str() + at + tag.size(), "%u ~ %u", &a, &b) == 2) spans.emplace_back(a, b);
    }
    return spans;
}

// The newest frame the firmware has seen: the request it took last (one a frame), or, where no
// frame completes and no request follows, the end of the last span it gave up as dropped.
u32 Frame_Seen(const std::string &out, u32 camera)
{
    const std::vector<std::pair<u32, u32>> drops = Dropped_Spans(out, camera);
    return std::max(Last_Number(out, "Hal_Print_Request(107): frameNum:"), drops.empty() ? 0u : drops.back().second);
}

// Whether the spans that touch first..last follow each other from first to last: the interrupt
// handling marks the dropped frames one by one, so the pipeline may find them in one notice or in
// several. Spans elsewhere are a slow pipeline's own (frames whose settings it took up too late), not the fault's.
::testing::AssertionResult Spans_Tile(const std::vector<std::pair<u32, u32>> &spans, u32 first, u32 last)
{
    std::string text;
    for (const auto &[a, b] : spans) text += " " + std::to_string(a) + "-" + std::to_string(b);
    u32 next = first;
    for (const auto &[a, b] : spans) {
        if (b < first || a > last) continue;
        if (a != next || b < a || b > last) return ::testing::AssertionFailure() << "drop spans:" << text;
        next = b + 1;
    }
    if (next != last + 1) return ::testing::AssertionFailure() << "drop spans:" << text;
    return ::testing::AssertionSuccess();
}

std::string Board(const fault_row &row)
{
    return std::string(R"({"ports": )") + row.ports + R"(, "scene": {"focusPosition": 400}, "faults": {"schedule": [)" +
           row.entry + "]}}";
}

// Frames of a camera's events carrying a status bit, in order.
std::vector<u32> Frames_With(const cJSON *journal, u32 bit, u32 camera)
{
    std::vector<u32> out;
    for (const journal_event &e : Journal_Events(journal))
        if (e.camera == camera && (e.status & bit) != 0) out.push_back(e.frame);
    return out;
}

// Numbers from 1 to the last seen that are missing, as first..last ranges joined ("45-47").
std::string Missing(const std::vector<u32> &frames, u32 last)
{
    std::vector<bool> seen(last + 1, false);
    for (u32 f : frames)
        if (f <= last) seen[f] = true;
    std::string out;
    for (u32 f = 1; f <= last; ++f) {
        if (seen[f]) continue;
        u32 g = f;
        while (g + 1 <= last && !seen[g + 1]) ++g;
        out += (out.empty() ? "" : ",") + std::to_string(f) + "-" + std::to_string(g);
        f = g;
    }
    return out;
}

// Every start of frame and statistics block of the camera up to its last frame came.
void Expect_Nothing_Lost(const cJSON *j, u32 camera)
{
    SCOPED_TRACE("camera " + std::to_string(camera));
    const std::vector<u32> sof = Frames_With(j, k_sof, camera);
    ASSERT_FALSE(sof.empty());
    const u32 lastSof = *std::max_element(sof.begin(), sof.end());
    EXPECT_EQ(Missing(sof, lastSof), "");
    EXPECT_EQ(sof.size(), lastSof);
    EXPECT_EQ(Missing(Frames_With(j, k_statsDone, camera), lastSof - 1), "");
}

class FaultTable : public ::testing::TestWithParam<fault_row> {};

TEST_P(FaultTable, FirmwareReportsRecoversAndLosesOnlyWhatTheFaultTouched)
{
    const fault_row &row = GetParam();
    const u32 cam = row.camera;
    const std::string fpsTag = Fps_Tag(cam);
    // The cameras the row starts: the faulted one and, on a two-camera board, camera 0 besides.
    const std::vector<u32> others = cam != 0 ? std::vector<u32>{0} : std::vector<u32>{};
    lumacam_run run{.timeout = std::chrono::seconds(k_realTimeBuild ? 45 : 300)};
    run.stages = {{"", std::string(row.setup) + "start\n"},
                  Stop_Once([&](const std::string &out) {
                      // A row whose refusals go on to the end also waits for the least it checks, a
                      // recovering row in the plain build for the frame-rate line it checks (a
                      // loaded machine may deliver that frame late), of every camera it started.
                      const u32 refusals = row.failedSettingsUntil == k_toEnd ? row.failedSettingsMin : 0;
                      bool fpsShown = !row.recovers || !k_realTimeBuild || Last_Number(out, fpsTag) > row.at + k_fpsOn;
                      for (u32 o : others)
                          fpsShown = fpsShown && (!k_realTimeBuild || Last_Number(out, Fps_Tag(o)) > row.at + k_fpsOn);
                      const bool far = row.stopOn != nullptr ? Count_Of(out, row.stopOn) != 0
                                                             : Frame_Seen(out, cam) >= row.at + k_runOn + 5;
                      return far && fpsShown && Count_Of(out, "ioctl VIDIOC_APPLY_CMD failed -5") >= refusals;
                  })};
    run.boardJson = Board(row);
    const run_result r = Run_Lumacam_In_Test(std::string("fault_") + row.name, run);
    const std::string tail = r.out.substr(r.out.size() > 3000 ? r.out.size() - 3000 : 0);
    EXPECT_EQ(r.status, row.status) << tail;
    // The simulation struck where the board said.
    const std::string entry = row.entry, key = R"("kind": ")";
    const size_t k = entry.find(key) + key.size();
    const std::string kind = entry.substr(k, entry.find('"', k) - k);
    ASSERT_NE(r.out.find("lumacam-sim: fault: camera " + std::to_string(cam) + " frame " + std::to_string(row.at) +
                         ": " + kind),
              std::string::npos)
        << tail;
    for (const char *line : row.lines) EXPECT_NE(r.out.find(line), std::string::npos) << line;
    for (const char *line : row.onceLines) EXPECT_EQ(Count_Of(r.out, line), 1u) << line;
    for (const char *line : row.absentLines) EXPECT_EQ(Count_Of(r.out, line), 0u) << line;
    if (row.droppedFirst != 0) {
        EXPECT_TRUE(Spans_Tile(Dropped_Spans(r.out, cam), row.droppedFirst, row.droppedLast));
    }
    // "Nothing ready yet" is a poll's normal answer: no other row reports a failed dequeue.
    if (std::none_of(row.onceLines.begin(), row.onceLines.end(),
                     [](const char *line) { return strstr(line, "failed on /dev/video") != nullptr; })) {
        EXPECT_EQ(Count_Of(r.out, "failed on /dev/video"), 0u) << tail;
    }

    ASSERT_NE(r.journal, nullptr);
    const cJSON *j = r.journal.get();
    const std::vector<u32> sof = Frames_With(j, k_sof, cam);
    ASSERT_FALSE(sof.empty());
    const u32 lastSof = *std::max_element(sof.begin(), sof.end());
    if (row.boardStops) {
        EXPECT_LE(lastSof, row.at) << "the board went on after the fault";
    } else if (row.stopOn == nullptr) {
        ASSERT_GT(lastSof, row.at + k_runOn) << "the stream did not run on after the fault";
    } else {
        ASSERT_GT(lastSof, row.at) << "the stream did not run on after the fault";
    }
    // Start of frame: only the dropped numbers are missing; only a repeated one comes twice.
    const std::string wantSof =
        row.lostSofFirst != 0 ? std::to_string(row.lostSofFirst) + "-" + std::to_string(row.lostSofLast) : "";
    EXPECT_EQ(Missing(sof, lastSof), wantSof);
    EXPECT_EQ(sof.size() + (wantSof.empty() ? 0 : row.lostSofLast - row.lostSofFirst + 1), lastSof + row.repeatedSof);
    // Statistics (and with them the frame's completion): only the frames the fault stopped.
    const std::vector<u32> stats = Frames_With(j, k_statsDone, cam);
    const u32 statsEnd = lastSof - 1;  // the last frame may still be running at the stop
    std::string wantStats;
    if (row.lostStatsFirst != 0)
        wantStats = std::to_string(row.lostStatsFirst) + "-" +
                    std::to_string(row.lostStatsLast == k_toEnd ? statsEnd : row.lostStatsLast);
    EXPECT_EQ(Missing(stats, statsEnd), wantStats);
    // The firmware's own count of frames goes on past the fault, or stops where the row says.
    const std::vector<double> fps = Fps_Of(r.out, cam);
    const u32 lastFpsFrame = Last_Fps_Frame(r.out, cam);
    if (row.fpsDipBelow != 0 && k_realTimeBuild) {
        ASSERT_FALSE(fps.empty()) << tail;
        EXPECT_LT(*std::min_element(fps.begin(), fps.end()), row.fpsDipBelow) << tail;
    }
    if (row.recovers) {
        // Judged in the plain build: a sanitizer build on a loaded machine delivers a third of the
        // rate or less, its frames far behind the board's (that the stream ran on is checked on the
        // board's start-of-frame count above).
        if (k_realTimeBuild) {
            EXPECT_GT(lastFpsFrame, row.at + k_fpsOn) << tail;
        }
    } else {
        EXPECT_LE(lastFpsFrame, row.at + row.deliveredUpTo) << tail;
    }
    // The video buffers the firmware dequeued keep the order of their frames, none twice, and
    // come on after the fault where the stream recovers.
    if (row.videoPort != 0) {
        const std::vector<u32> dq = Dequeued_Stamps(j, cam, row.videoPort);
        ASSERT_FALSE(dq.empty());
        for (size_t i = 1; i < dq.size(); ++i) EXPECT_GT(dq[i], dq[i - 1]) << "at " << i;
        if (row.recovers && k_realTimeBuild) {
            EXPECT_GT(dq.back(), row.at + k_fpsOn);
        }
        // Every frame whose buffer never came back (the hardware wrote it into its reserved
        // buffer) is counted where the rate is shown, not only felt as a lower rate. The gaps
        // before the last frame shown: the firmware counts from a frame or so after the board.
        u32 missing = 0;
        for (size_t i = 1; i < dq.size() && dq[i] < lastFpsFrame; ++i) missing += dq[i] - dq[i - 1] - 1;
        const fps_losses shown = Fps_Losses(r.out, cam);
        EXPECT_GE(shown.lost + shown.dropped, missing) << tail;
        if (row.lostSofFirst != 0 && lastFpsFrame > row.lostSofLast) {
            EXPECT_GE(shown.lost, row.lostSofLast - row.lostSofFirst + 1) << tail;
        }
    }
    // The corrected stream's pictures went through the engine: the board ran it, never refusing.
    if (row.corrected) {
        const cJSON *gdc = cJSON_GetObjectItemCaseSensitive(j, "gdc");
        u32 runs = 0;
        for (const cJSON *g = gdc != nullptr ? gdc->child : nullptr; g != nullptr; g = g->next, ++runs) {
            const cJSON *refused = cJSON_GetObjectItemCaseSensitive(g, "refused");
            EXPECT_TRUE(cJSON_IsString(refused) && refused->valuestring[0] == '\0') << "run " << runs;
        }
        EXPECT_GT(runs, 0u);
    }
    // The lens stays where it was when the fault struck, whatever the firmware asked of it.
    if (row.lensHeld) {
        s32 atFault = -2;
        u32 heldFrames = 0;
        for (const journal_lens &l : Journal_Lens(j)) {
            if (l.camera != cam) continue;
            if (l.frame == row.at) atFault = l.lens;
            if (l.frame <= row.at || atFault == -2) continue;
            heldFrames++;
            EXPECT_EQ(l.lens, atFault) << "frame " << l.frame;
        }
        EXPECT_GT(heldFrames, k_runOn);
        // What the AF reports: its search stopped where the lens is.
        const size_t stopped = r.out.find(k_searchStopped);
        ASSERT_NE(stopped, std::string::npos);
        EXPECT_EQ(atoi(r.out.c_str() + stopped + strlen(k_searchStopped)), atFault);
    }
    // The other cameras lose nothing and go on, their video buffers in frame order.
    for (u32 o : others) {
        Expect_Nothing_Lost(j, o);
        // Spans that ended before the fault struck are a slow start's own, not the fault's; so is a
        // busy host's hiccup of a few frames, which the pipeline ends by giving up the frames whose
        // settings can no longer reach the hardware (SOF at most four frames past the pipe frame).
        for (const auto &[first, last] : Dropped_Spans(r.out, o))
            EXPECT_TRUE(last < row.at || last - first <= k_hiccupFrames)
                << "camera " << o << " dropped " << first << " ~ " << last;
        if (k_realTimeBuild) {
            EXPECT_GT(Last_Fps_Frame(r.out, o), row.at + k_fpsOn) << "camera " << o;
        }
        if (row.videoPort == 0) continue;
        const std::vector<u32> dq = Dequeued_Stamps(j, o, k_videoPort);
        ASSERT_FALSE(dq.empty()) << "camera " << o;
        for (size_t i = 1; i < dq.size(); ++i) EXPECT_GT(dq[i], dq[i - 1]) << "camera " << o << " at " << i;
        if (k_realTimeBuild) {
            EXPECT_GT(dq.back(), row.at + k_fpsOn) << "camera " << o;
        }
    }
    // Settings the hardware refused (the sensor's per-frame settings go through the journal's
    // "applies"; the start-up probes of absent sensors come before frame 1).
    u32 failed = 0, lastFailed = 0;
    const cJSON *applies = cJSON_GetObjectItemCaseSensitive(j, "applies");
    for (const cJSON *a = applies != nullptr ? applies->child : nullptr; a != nullptr; a = a->next) {
        const cJSON *res = cJSON_GetObjectItemCaseSensitive(a, "result");
        const cJSON *sofAt = cJSON_GetObjectItemCaseSensitive(a, "sof");
        const cJSON *device = cJSON_GetObjectItemCaseSensitive(a, "device");
        if (res == nullptr || sofAt == nullptr || res->valuedouble == 0 || sofAt->valuedouble < row.at) continue;
        // The motor's refused lens positions are the lens row's own (checked on the lens above).
        if (row.lensHeld && device != nullptr && device->valuedouble != 0) continue;
        failed++;
        lastFailed = std::max<u32>(lastFailed, static_cast<u32>(sofAt->valuedouble));
    }
    // How many settings the firmware sends within a span of frames is a real-time property: a
    // sanitizer build on a loaded machine sets many aside as overdue before they go out. There a
    // span's refusals are only required to show.
    const u32 minFailed = k_realTimeBuild || row.failedSettingsUntil == k_toEnd ? row.failedSettingsMin
                                                                                : std::min(row.failedSettingsMin, 1u);
    EXPECT_GE(failed, minFailed);
    if (row.failedSettingsMin == 0) {
        EXPECT_EQ(failed, 0u);
    }
    if (row.failedSettingsUntil != k_toEnd) {
        EXPECT_LE(lastFailed, row.failedSettingsUntil);
    }
}

INSTANTIATE_TEST_SUITE_P(Scheduled, FaultTable, ::testing::ValuesIn(k_rows),
                         [](const ::testing::TestParamInfo<fault_row> &i) { return std::string(i.param.name); });

// Rows that lose video frames, on a geometry-corrected video stream: the hardware writes into the
// engine's own buffers and each corrected picture is named for the frame it was made from, so the
// frames that never started, and those written into the reserved buffer, are counted lost there
// as on a plain stream.
std::vector<fault_row> Corrected_Rows()
{
    std::vector<fault_row> rows;
    for (const fault_row &r : k_rows) {
        if (strcmp(r.name, "dropSof") != 0 && strcmp(r.name, "failQbufEagainSixteenInARow") != 0) continue;
        fault_row c = r;
        c.setup = k_videoCorrected;
        c.corrected = true;
        c.absentLines.push_back("geometry correction failed");
        rows.push_back(c);
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Corrected, FaultTable, ::testing::ValuesIn(Corrected_Rows()),
                         [](const ::testing::TestParamInfo<fault_row> &i) { return std::string(i.param.name); });

// A misspelt key in a fault entry refuses the board: the camera does not start and the message
// names the key.
TEST(FaultSchedule, MisspeltKeyRefusesTheBoardNamingTheKey)
{
    lumacam_run run{.commands = "set:camid=0,fps=30,pWidth=1920,pHeight=1080\nstart\nsleep:time=1\nstop\nexit\n",
                    .timeout = std::chrono::seconds(30)};
    fault_row row{.name = "misspelt", .entry = R"({"frame": 45, "kind": "dropSof", "cuont": 3})", .lines = {}, .recovers = false};
    run.boardJson = Board(row);
    const run_result r = Run_Lumacam_In_Test("fault_misspelt", run);
    EXPECT_NE(r.out.find("board.json: faults.schedule[0] (dropSof): unknown key \"cuont\""),
              std::string::npos)
        << r.out.substr(0, 2000);
    EXPECT_NE(r.out.find("App_Layer_Camera_Start"), std::string::npos);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out.find("ShowFps"), std::string::npos);
}

}  // namespace
