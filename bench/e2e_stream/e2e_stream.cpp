// End-to-end stream figures: lumacam as a separate process on the simulated default board (one
// camera), then on a four-camera board, every camera at 1920x1080 and 30 fps, then on a full-page
// board of sixteen cameras at 640x480 (statistics and a small output each). Over a window of
// steady streaming it prints:
//   - SOF-to-apply latency (p50, p99) of the sensors' per-frame buffers and SOL-to-apply latency of
//     the ISP's, from the simulation's record (journal.json: event and apply times);
//   - the firmware's CPU per camera-frame, as a share of the frame period: every thread of the
//     process except the simulation's own ("sim_*"), from /proc/<pid>/task/*/stat. The simulated
//     driver's work inside the firmware's calls (ioctls) counts as the firmware's, as a kernel
//     driver's would on the board;
//   - the simulation's CPU per camera-frame (its threads);
//   - the share of the simulation's CPU that runs inside firmware threads, over the whole run:
//     the simulated ioctls' CPU time in their calling threads (journal "cost", counted in the
//     seam) against that plus the CPU of the simulation's own threads (sampled until exit);
//   - wake-ups per camera-frame: voluntary plus involuntary context switches of the firmware's
//     threads (/proc/<pid>/task/*/status), a figure that holds still on a loaded host;
//   - the five busiest threads of the window (a thread near a whole core limits the run);
//   - overdue per-frame settings and drop lines (whole run), resident memory at the window's end;
//   - the stop: "camera 0 flushing" to the last "camera N stopped" and to the process's "exited"
//     line (the log's own times), and "camera 0 stopping" to the last "stopped" (the teardown
//     after the flushes, each of which waits 200 ms for the hardware queue by design).
// With --callgrind it prints instead the user-space instructions per camera-frame of the firmware's
// threads and of the simulation's, counted by valgrind's callgrind over the window (zeroed when it
// opens, dumped when it closes, one count per thread). The run is then some 50 times slower and
// drops frames, so only instructions are printed: a count that holds still on a loaded host, where
// CPU times do not (perf's counters are not offered on every host). The simulated driver's work
// inside the firmware's calls counts as the firmware's, as for the CPU figure.
// Usage: bench_e2e_stream [seconds] [--cpus N] [--bin PATH] [--cameras N] [--case NAME] [--workers N] [--callgrind]
//   seconds  the window (default 20; a few seconds are enough with --callgrind);
//   --cpus N the runs are pinned to the first N CPUs this process may run on (the simulation runs
//            inside the process, so it shares them; start it under taskset to choose them);
//   --bin    another build's lumacam, for before-and-after figures;
//   --cameras N  only the board of N cameras (1, 4 or 16);
//   --case NAME  one of the named runs instead: "demo" (the demo's set-up: a 1080p preview and
//            video, the display on the preview), "alone" (camera 1 alone on the two-camera board,
//            a 1080p preview and a 1280x720 video), "sixteen-1080p" (sixteen 1080p previews);
//   --workers N  the simulated board's worker threads (its "timing": "workers"; default: one per
//            CPU the run may use);
//   --callgrind  instructions per camera-frame instead of times (needs valgrind).
// Not a test: it asserts nothing.
#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "isp_uapi.h"
#include "lumacam_run.h"
#include "test_text.h"
#include "test_paths.h"

namespace {

constexpr double k_fps = 30.0;
long g_workers = 0;  // --workers: the board's "timing": "workers" (0: the board's own)
constexpr double k_warmUpSeconds = 2.0;  // after every camera's first FPS line

struct board_run {
    const char *name;
    const char *boardFile;  // under examples/boards
    unsigned cameras;
    unsigned width, height;  // every camera's preview
    const char *key = "";    // the run's name for --case (runs with one run only when named)
    unsigned firstCamera = 0;
    const char *streams = "";  // further keys of every camera's set line (a video stream)
    bool display = false;      // the display shows the first camera's preview, as the demo's does
};

struct thread_cpu {
    std::string name;
    long long ticks = 0;
    long long switches = 0;  // voluntary + involuntary context switches
};

struct sample {
    double ms = 0;  // CLOCK_MONOTONIC
    std::map<int, thread_cpu> threads;
    long long rssKb = 0;
};

std::string g_program;  // empty: this build's lumacam
bool g_callgrind = false;
constexpr double k_callgrindSlowdown = 20;  // how much longer the start-up may take under callgrind

// The number after `key` in a /proc status text, or 0.
long long Status_Field(const std::string &status, const std::string &key)
{
    const size_t at = status.find(key);
    return at == std::string::npos ? 0 : atoll(status.c_str() + at + key.size());
}

double Now_Ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// utime + stime of every thread of the process, by thread id, with its name.
sample Sample_Threads(pid_t pid)
{
    sample s;
    s.ms = Now_Ms();
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return s;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const std::string stat = Read_File(dir + "/" + e->d_name + "/stat");
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        thread_cpu t;
        t.name = stat.substr(open + 1, close - open - 1);
        // Fields after the name: state is field 3; utime and stime are fields 14 and 15.
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && (rest >> field); ++i) {
            if (i == 14) utime = atoll(field.c_str());
            if (i == 15) stime = atoll(field.c_str());
        }
        t.ticks = utime + stime;
        const std::string status = Read_File(dir + "/" + e->d_name + "/status");
        t.switches = Status_Field(status, "\nvoluntary_ctxt_switches:") + Status_Field(status, "\nnonvoluntary_ctxt_switches:");
        s.threads[atoi(e->d_name)] = t;
    }
    closedir(d);
    s.rssKb = Status_Field(Read_File("/proc/" + std::to_string(pid) + "/status"), "\nVmRSS:");
    return s;
}

bool Is_Sim_Thread(const std::string &name) { return name.rfind("sim_", 0) == 0; }

// CPU seconds between two samples: firmware threads first, simulation threads second. A thread
// born inside the window counts from zero; one gone by its end is lost (none are, while streaming).
std::pair<double, double> Cpu_Seconds(const sample &a, const sample &b)
{
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    double fw = 0, sim = 0;
    for (const auto &[tid, t] : b.threads) {
        const auto it = a.threads.find(tid);
        const long long delta = t.ticks - (it != a.threads.end() ? it->second.ticks : 0);
        (Is_Sim_Thread(t.name) ? sim : fw) += static_cast<double>(delta) / tick;
    }
    return {fw, sim};
}

// Context switches of the firmware's threads between two samples.
long long Fw_Switches(const sample &a, const sample &b)
{
    long long n = 0;
    for (const auto &[tid, t] : b.threads) {
        if (Is_Sim_Thread(t.name)) continue;
        const auto it = a.threads.find(tid);
        n += t.switches - (it != a.threads.end() ? it->second.switches : 0);
    }
    return n;
}

// What each firmware thread is, from the first log line it wrote ("date time pid tid <group> [level]
// file Function(line): ..."): its file and function; the threads share one system name.
std::map<int, std::string> Thread_Roles(const std::string &out)
{
    std::map<int, std::string> roles;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        char date[32], time[32], file[96], function[128];
        int pid = 0, tid = 0;
        const size_t close = line.find("] ");
        if (close == std::string::npos || sscanf(line.c_str(), "%31s %31s %d %d", date, time, &pid, &tid) != 4) continue;
        if (roles.count(tid) != 0 || sscanf(line.c_str() + close + 2, "%95s %127[^(]", file, function) != 2) continue;
        roles[tid] = std::string(file) + " " + function;
    }
    return roles;
}

// Seconds since midnight of a log line ("YYYY_MM_DD HH:MM:SS.uuuuuu ..."): the first or the last
// line holding `text`; -1 when none does.
double Line_Time(const std::string &out, const std::string &text, bool last)
{
    size_t at = last ? out.rfind(text) : out.find(text);
    if (at == std::string::npos) return -1;
    const size_t begin = out.rfind('\n', at);
    const char *line = out.c_str() + (begin == std::string::npos ? 0 : begin + 1);
    int h = 0, m = 0;
    double sec = 0;
    if (sscanf(line, "%*s %d:%d:%lf", &h, &m, &sec) != 3) return -1;
    return h * 3600.0 + m * 60.0 + sec;
}

double Percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(p / 100.0 * static_cast<double>(v.size() - 1) + 0.5));
    return v[i];
}

// Sends a command to the callgrind of a process (callgrind_control waits until it is done).
bool Callgrind_Control(pid_t pid, const char *option)
{
    const std::string cmd = "callgrind_control " + std::string(option) + " " + std::to_string(pid) + " > /dev/null";
    return system(cmd.c_str()) == 0;
}

// A script that runs the program under callgrind, one count per thread, written into dir.
std::string Callgrind_Wrapper(const std::string &dir)
{
    const std::string script = dir + "/callgrind.sh";
    const std::string program = g_program.empty() ? std::string(LUMACAM_BIN) : g_program;
    FILE *f = fopen(script.c_str(), "w");
    if (f == nullptr) return {};
    fprintf(f, "#!/bin/sh\nexec valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file='%s/cg.out' '%s' \"$@\"\n",
            dir.c_str(), program.c_str());
    fclose(f);
    chmod(script.c_str(), 0755);
    return script;
}

struct callgrind_window {
    double fwIr = 0, simIr = 0;  // instructions of the firmware's threads and of the simulation's
    double frames = 0;           // the simulated ISP's starts of frame (calls of its Do_Sof)
    bool found = false;
};

// Calls of a function in one callgrind file: callgrind names a function once, "(id) name", and by
// its id after that; each "calls=N" line follows the call target it counts.
double Callgrind_Calls(const std::string &text, const std::string &name)
{
    const size_t named = text.find(") " + name + "\n");
    if (named == std::string::npos) return 0;
    const size_t open = text.rfind('(', named);
    const std::string id = text.substr(open, named + 1 - open);  // "(123)"
    double calls = 0;
    std::istringstream lines(text);
    std::string line;
    bool target = false;
    while (std::getline(lines, line)) {
        if (target && line.rfind("calls=", 0) == 0) calls += atof(line.c_str() + 6);
        target = line.rfind("cfn=" + id, 0) == 0;
    }
    return calls;
}

// The first dump (the window), one file per thread: a thread whose count holds the simulation's
// thread functions is the simulation's.
callgrind_window Callgrind_Window(const std::string &dir)
{
    callgrind_window w;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) return w;
    while (dirent *e = readdir(d)) {
        if (strncmp(e->d_name, "cg.out.1-", 9) != 0) continue;
        const std::string text = Read_File(dir + "/" + e->d_name);
        const size_t at = text.find("\nsummary:");
        if (at == std::string::npos) continue;
        const double ir = atof(text.c_str() + at + 9);
        const bool isSim = text.find("::Engine_Thread()") != std::string::npos ||
                           text.find("Daemon_Event_Thread()") != std::string::npos;
        (isSim ? w.simIr : w.fwIr) += ir;
        w.frames += Callgrind_Calls(text, "(anonymous namespace)::Do_Sof(unsigned int)");
        w.found = true;
    }
    closedir(d);
    return w;
}

bool Run(const board_run &b, double seconds)
{
    char tmpl[] = "/tmp/lumacam_e2e_stream_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        perror("mkdtemp");
        return false;
    }
    const std::string dir = tmpl, out = dir + "/stdout.txt", root = dir + "/simroot";
    std::ostringstream cmd;
    if (b.display)
        cmd << "display:plane0=y,width=" << b.width << ",height=" << b.height
            << ",ctrl_id=1,crtc_id=2,plane_id=31,format=NV12\n";
    for (unsigned c = b.firstCamera; c < b.firstCamera + b.cameras; ++c)
        cmd << "set:camid=" << c << ",fps=30,pWidth=" << b.width << ",pHeight=" << b.height << b.streams << "\n";
    // Long enough for the start-up, the warm-up and the window.
    const double slow = g_callgrind ? k_callgrindSlowdown : 1;
    cmd << "start\nsleep:time=" << static_cast<int>(seconds + k_warmUpSeconds + 8 * slow) << "\nstop\nexit\n";
    std::string program = g_program;
    if (g_callgrind && (program = Callgrind_Wrapper(dir)).empty()) {
        fprintf(stderr, "%s: cannot write the callgrind script in %s\n", b.name, dir.c_str());
        return false;
    }
    // The board as committed, asking the simulation to time its ioctls in the firmware's threads.
    const std::string boardPath = Board_File(b.boardFile);
    const json_ptr board(cJSON_Parse(Read_File(boardPath).c_str()));
    if (!cJSON_IsObject(board.get())) {
        fprintf(stderr, "%s: cannot read the board %s\n", b.name, boardPath.c_str());
        return false;
    }
    cJSON *record = cJSON_GetObjectItemCaseSensitive(board.get(), "record");
    if (record == nullptr) record = cJSON_AddObjectToObject(board.get(), "record");
    cJSON_DeleteItemFromObjectCaseSensitive(record, "cost");
    cJSON_AddTrueToObject(record, "cost");
    if (g_workers != 0) {
        cJSON *timing = cJSON_GetObjectItemCaseSensitive(board.get(), "timing");
        if (timing == nullptr) timing = cJSON_AddObjectToObject(board.get(), "timing");
        cJSON_DeleteItemFromObjectCaseSensitive(timing, "workers");
        cJSON_AddNumberToObject(timing, "workers", g_workers);
    }
    char *boardText = cJSON_PrintUnformatted(board.get());
    const std::string boardJson = boardText != nullptr ? boardText : "";
    cJSON_free(boardText);
    pid_t pid;
    const std::string error =
        Start_Lumacam({.dir = dir, .commands = cmd.str(), .boardJson = boardJson, .program = program}, &pid);
    if (!error.empty()) {
        fprintf(stderr, "%s\n", error.c_str());
        return false;
    }

    // The window opens once every camera has printed its frame rate, plus a warm-up.
    const std::string last = "ShowFps: Camera[" + std::to_string(b.firstCamera + b.cameras - 1) + "]";
    const double giveUp = Now_Ms() + (30000 + 3000.0 * b.cameras) * slow;
    bool streaming = false;
    run_exit ex;
    bool exited = false;
    while (!streaming && Now_Ms() < giveUp) {
        if (Lumacam_Ended(pid, &ex)) {
            exited = true;
            break;
        }
        streaming = Read_File(out).find(last) != std::string::npos;
        if (!streaming) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    sample first, second;
    if (streaming) {
        std::this_thread::sleep_for(std::chrono::duration<double>(k_warmUpSeconds));
        if (g_callgrind && !Callgrind_Control(pid, "--zero")) fprintf(stderr, "%s: callgrind_control --zero failed\n", b.name);
        first = Sample_Threads(pid);
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        second = Sample_Threads(pid);
        if (g_callgrind && !Callgrind_Control(pid, "--dump")) fprintf(stderr, "%s: callgrind_control --dump failed\n", b.name);
    }
    // Every thread's CPU until the process ends (the last sample of each), for the whole-run share.
    std::map<int, thread_cpu> lastSeen;
    const double stopBy = Now_Ms() + 60000 * slow;
    while (!exited && Now_Ms() < stopBy) {
        for (const auto &[tid, t] : Sample_Threads(pid).threads) lastSeen[tid] = t;
        if (Lumacam_Ended(pid, &ex)) {
            exited = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!exited) ex = Wait_Lumacam(pid, std::chrono::seconds(g_callgrind ? 120 : 5), std::chrono::milliseconds(50));
    const std::string text = Read_File(out);
    // Under valgrind an alarm raised just before the firmware's timer is disarmed at exit can be
    // delivered after its handler is gone (valgrind delivers signals later than the kernel does, and
    // the kernel drops one that is ignored meanwhile): the window's count was dumped long before.
    if (!streaming || (ex.status != 0 && !g_callgrind)) {
        fprintf(stderr, "%s: lumacam did not stream or did not exit cleanly; see %s\n", b.name, out.c_str());
        return false;
    }
    if (g_callgrind) {
        // The run may end by the alarm (above) before the simulation writes its record: the
        // camera-frames are the simulated ISP's starts of frame callgrind counted.
        const callgrind_window w = Callgrind_Window(dir);
        const double windowS = (second.ms - first.ms) / 1e3;
        if (!w.found || w.frames <= 0) {
            fprintf(stderr, "%s: no callgrind count of the window or no frame in it; see %s\n", b.name, dir.c_str());
            return false;
        }
        printf("%s: %u camera(s), %ux%u at 30 fps, under callgrind: window %.1f s, %.0f camera-frames (%.1f fps per "
               "camera)\n",
               b.name, b.cameras, b.width, b.height, windowS, w.frames, w.frames / windowS / b.cameras);
        printf("  user-space instructions per camera-frame: firmware threads %.3f M, simulation threads %.3f M\n",
               w.fwIr / w.frames / 1e6, w.simIr / w.frames / 1e6);
        printf("  output kept in %s\n", dir.c_str());
        return true;
    }
    const json_ptr journal = Read_Journal(dir);
    if (journal == nullptr) {
        fprintf(stderr, "%s: no journal under %s\n", b.name, root.c_str());
        return false;
    }

    // Start of frame and of line times by (camera, frame); camera-frames inside the window.
    std::map<std::pair<unsigned, unsigned>, double> sofAt, solAt;
    unsigned cameraFrames = 0;
    for (const journal_event &e : Journal_Events(journal.get())) {
        if (e.id != ISP_EVENT_ID_IRQ) continue;
        if ((e.status & ISP_IRQ_SOF) != 0) {
            sofAt.emplace(std::make_pair(e.camera, e.frame), e.ms);
            if (e.ms >= first.ms && e.ms < second.ms) cameraFrames++;
        }
        if ((e.status & ISP_IRQ_SOL) != 0) solAt.emplace(std::make_pair(e.camera, e.frame), e.ms);
    }
    // Per-frame buffers executed inside the window, against the event that released them.
    std::vector<double> sensorLat, ispLat;
    const cJSON *applies = cJSON_GetObjectItemCaseSensitive(journal.get(), "applies");
    for (const cJSON *a = applies != nullptr ? applies->child : nullptr; a != nullptr; a = a->next) {
        auto num = [a](const char *k) {
            const cJSON *v = cJSON_GetObjectItemCaseSensitive(a, k);
            return v != nullptr ? v->valuedouble : -1.0;
        };
        const double at = num("atMs");
        if (num("type") != static_cast<double>(CMD_TYPE_PER_FRAME) || num("applyMode") == 0 || at < first.ms || at >= second.ms) continue;
        const unsigned c = static_cast<unsigned>(num("camera"));
        if (num("device") == static_cast<double>(CMD_DEV_SENSOR)) {
            const auto it = sofAt.find({c, static_cast<unsigned>(num("sof"))});
            if (it != sofAt.end()) sensorLat.push_back(at - it->second);
        } else if (num("device") == static_cast<double>(CMD_DEV_ISP)) {
            const auto it = solAt.find({c, static_cast<unsigned>(num("sol"))});
            if (it != solAt.end()) ispLat.push_back(at - it->second);
        }
    }

    const auto [fwCpu, simCpu] = Cpu_Seconds(first, second);
    const double windowS = (second.ms - first.ms) / 1e3;
    const double periodMs = 1e3 / k_fps;
    const double perFrame = cameraFrames != 0 ? 1.0 / cameraFrames : 0;
    printf("%s: %u camera(s), %ux%u at 30 fps, window %.1f s, %u camera-frames (%.1f fps per camera)\n", b.name,
           b.cameras, b.width, b.height, windowS, cameraFrames, cameraFrames / windowS / b.cameras);
    {
        // What the firmware delivered: each stream's frame-rate lines after the first two (the
        // start-up), their mean; the slowest stream and the mean of all.
        std::map<std::string, std::vector<double>> rates;
        for (size_t at = text.find("ShowFps: "); at != std::string::npos; at = text.find("ShowFps: ", at + 1)) {
            const size_t stream = text.find("], Frame[", at), fps = text.find("FPS: ", at), eol = text.find('\n', at);
            if (stream == std::string::npos || fps == std::string::npos || fps > eol) continue;
            rates[text.substr(at + 9, stream - at - 9)].push_back(atof(text.c_str() + fps + 5));
        }
        double least = 0, sum = 0;
        unsigned streams = 0;
        for (const auto &[name, v] : rates) {
            if (v.size() < 3) continue;
            double mean = 0;
            for (size_t i = 2; i < v.size(); ++i) mean += v[i] / static_cast<double>(v.size() - 2);
            least = streams == 0 ? mean : std::min(least, mean);
            sum += mean;
            streams++;
        }
        printf("  delivered (the firmware's frame-rate lines, the first two left out): %u streams, slowest %.1f fps, "
               "mean %.1f fps\n", streams, least, streams != 0 ? sum / streams : 0.0);
    }
    printf("  sensor per-frame buffer, SOF to apply: p50 %.3f ms  p99 %.3f ms  (%zu buffers)\n",
           Percentile(sensorLat, 50), Percentile(sensorLat, 99), sensorLat.size());
    printf("  ISP per-frame buffer,    SOL to apply: p50 %.3f ms  p99 %.3f ms  (%zu buffers)\n",
           Percentile(ispLat, 50), Percentile(ispLat, 99), ispLat.size());
    printf("  firmware CPU per camera-frame: %.3f ms = %.2f %% of the %.1f ms frame period (%.1f %% of one core)\n",
           fwCpu * 1e3 * perFrame, fwCpu * 1e3 * perFrame / periodMs * 100, periodMs, fwCpu / windowS * 100);
    printf("  simulation CPU per camera-frame: %.3f ms = %.2f %% of the frame period (%.1f %% of one core)\n",
           simCpu * 1e3 * perFrame, simCpu * 1e3 * perFrame / periodMs * 100, simCpu / windowS * 100);
    double simThreadsS = 0;
    for (const auto &[tid, t] : lastSeen)
        if (Is_Sim_Thread(t.name)) simThreadsS += static_cast<double>(t.ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    const cJSON *cost = cJSON_GetObjectItemCaseSensitive(journal.get(), "cost");
    const cJSON *ioctlMs = cost != nullptr ? cJSON_GetObjectItemCaseSensitive(cost, "ioctlCpuMs") : nullptr;
    const cJSON *ioctls = cost != nullptr ? cJSON_GetObjectItemCaseSensitive(cost, "ioctls") : nullptr;
    if (ioctlMs != nullptr && ioctls != nullptr) {
        const double inFw = ioctlMs->valuedouble / 1e3;
        printf("  simulation CPU inside firmware threads (whole run): %.2f s of %.2f s = %.1f %% "
               "(%.0f simulated ioctls, %.1f us each; own threads %.2f s)\n",
               inFw, inFw + simThreadsS, inFw + simThreadsS > 0 ? 100.0 * inFw / (inFw + simThreadsS) : 0.0,
               ioctls->valuedouble, ioctls->valuedouble > 0 ? ioctlMs->valuedouble * 1e3 / ioctls->valuedouble : 0.0,
               simThreadsS);
    }
    // The busiest threads, by name (a per-camera thread's number kept): the one near a whole core
    // is what limits the run when frames drop.
    {
        const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
        const std::map<int, std::string> roles = Thread_Roles(text);
        std::vector<std::pair<double, std::string>> busy;
        for (const auto &[tid, t] : second.threads) {
            const auto it = first.threads.find(tid);
            const long long delta = t.ticks - (it != first.threads.end() ? it->second.ticks : 0);
            const auto role = roles.find(tid);
            const std::string name =
                Is_Sim_Thread(t.name) || role == roles.end() ? t.name : t.name + " [" + role->second + "]";
            busy.emplace_back(static_cast<double>(delta) / tick / windowS * 100, name);
        }
        std::sort(busy.rbegin(), busy.rend());
        printf("  busiest threads (%% of one core):");
        for (size_t i = 0; i < busy.size() && i < 5; ++i) printf(" %s %.1f%s", busy[i].second.c_str(), busy[i].first, i + 1 < 5 ? "," : "");
        printf("\n");
    }
    const long long switches = Fw_Switches(first, second);
    printf("  firmware wake-ups per camera-frame: %.1f (%lld context switches in the window)\n",
           static_cast<double>(switches) * perFrame, switches);
    printf("  overdue per-frame buffers (whole run): %zu; drop lines: %zu\n", Count_Of(text, "overdue!"),
           Count_Of(text, "Drop"));
    printf("  resident memory at the window's end: %.1f MiB\n", static_cast<double>(second.rssKb) / 1024.0);
    const std::string lastStopped = "camera " + std::to_string(b.firstCamera + b.cameras - 1) + " stopped";
    const double flushing = Line_Time(text, "camera 0 flushing", false), stopping = Line_Time(text, "camera 0 stopping", false);
    const double stopped = Line_Time(text, lastStopped, true), exitedAt = Line_Time(text, "): exited", true);
    printf("  stop: flushes and teardown %.3f s (teardown after the flushes %.3f s), to the process's exit %.3f s\n",
           stopped - flushing, stopped - stopping, exitedAt - flushing);
    printf("  output kept in %s\n", dir.c_str());
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    double seconds = 20;
    long cpus = 0;
    long only = 0;
    std::string only_case;
    const auto usage = [argv] {
        fprintf(stderr,
                "usage: %s [seconds 1-600] [--cpus N] [--bin PATH] [--cameras 1|4|16] [--case NAME] [--workers N] "
                "[--callgrind]\n",
                argv[0]);
        return 2;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        char *end = nullptr;
        if (a == "--bin" && i + 1 < argc) {
            g_program = argv[++i];
        } else if (a == "--cameras" && i + 1 < argc) {
            only = strtol(argv[++i], &end, 10);
            if (*end != '\0' || (only != 1 && only != 4 && only != 16)) return usage();
        } else if (a == "--case" && i + 1 < argc) {
            only_case = argv[++i];
        } else if (a == "--workers" && i + 1 < argc) {
            g_workers = strtol(argv[++i], &end, 10);
            if (*end != '\0' || g_workers < 1 || g_workers > 64) return usage();
        } else if (a == "--callgrind") {
            g_callgrind = true;
        } else if (a == "--cpus" && i + 1 < argc) {
            cpus = strtol(argv[++i], &end, 10);
            if (*end != '\0' || cpus < 1 || cpus > CPU_SETSIZE) return usage();
        } else {
            seconds = strtod(argv[i], &end);
            if (end == argv[i] || *end != '\0' || seconds < 1 || seconds > 600) return usage();
        }
    }
    std::string pinned = "no cores";
    if (cpus > 0) {
        // The first N of the CPUs this process may use (a shared host keeps some for other work);
        // the child inherits the set.
        cpu_set_t allowed, set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
            perror("sched_getaffinity");
            return 1;
        }
        pinned = "CPUs";
        long taken = 0;
        for (int c = 0; c < CPU_SETSIZE && taken < cpus; ++c) {
            if (!CPU_ISSET(c, &allowed)) continue;
            CPU_SET(c, &set);
            pinned += " " + std::to_string(c);
            taken++;
        }
        if (taken < cpus) {
            fprintf(stderr, "--cpus %ld: this process may run on %ld CPUs only\n", cpus, taken);
            return 2;
        }
        if (sched_setaffinity(0, sizeof set, &set) != 0) {
            perror("sched_setaffinity");
            return 1;
        }
    }
    printf("host: %ld cores online, load %s; runs pinned to %s\n", sysconf(_SC_NPROCESSORS_ONLN),
           Read_File("/proc/loadavg").substr(0, 14).c_str(), pinned.c_str());
    const board_run runs[] = {
        {"default board", "default.json", 1, 1920, 1080},
        {"four-camera board", "four-imx415.json", 4, 1920, 1080},
        {"sixteen-camera board", "sixteen-imx415.json", 16, 640, 480},
        // Named only: the demo's set-up, camera 1 alone on the two-camera board with two streams,
        // sixteen 1080p previews.
        {"demo set-up", "default.json", 1, 1920, 1080, "demo", 0, ",vWidth=1920,vHeight=1080,vFmt=NV12", true},
        {"camera 1 alone, 1080p preview and 720p video", "two-imx415.json", 1, 1920, 1080, "alone", 1,
         ",vWidth=1280,vHeight=720,vFmt=NV12"},
        {"sixteen 1080p previews", "sixteen-imx415.json", 16, 1920, 1080, "sixteen-1080p"}};
    bool ok = true, any = false;
    for (const board_run &b : runs) {
        if (only_case.empty() ? (*b.key != '\0' || (only != 0 && b.cameras != static_cast<unsigned>(only)))
                              : only_case != b.key)
            continue;
        any = true;
        ok = Run(b, seconds) && ok;
    }
    if (!any) {
        fprintf(stderr, "--case %s: no such run (demo, alone, sixteen-1080p)\n", only_case.c_str());
        return 2;
    }
    return ok ? 0 : 1;
}
