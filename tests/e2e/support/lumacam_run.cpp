#include "lumacam_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <thread>

#include "test_text.h"
#include "test_paths.h"

extern char **environ;

namespace fs = std::filesystem;

std::string Board_File(const std::string &name) { return std::string(LUMACAM_SOURCE_DIR) + "/examples/boards/" + name; }

bool Board_With_Record_Keep(std::string *board, unsigned keep)
{
    json_ptr tree(cJSON_ParseWithLength(board->data(), board->size()));
    if (!cJSON_IsObject(tree.get())) return false;
    if (cJSON_GetObjectItemCaseSensitive(tree.get(), "record") != nullptr) return true;
    cJSON *record = cJSON_AddObjectToObject(tree.get(), "record");
    if (record == nullptr || cJSON_AddNumberToObject(record, "keep", keep) == nullptr) return false;
    char *text = cJSON_PrintUnformatted(tree.get());
    if (text == nullptr) return false;
    *board = text;
    cJSON_free(text);
    return true;
}

std::string Start_Lumacam(const lumacam_run &run, pid_t *pid)
{
    std::error_code ec;
    fs::create_directories(run.dir, ec);
    if (ec) return "cannot make " + run.dir.string() + ": " + ec.message();
    if (!run.stages.empty()) {
        const fs::path fifo = run.dir / "cmds.txt";
        fs::remove(fifo, ec);
        if (mkfifo(fifo.c_str(), 0600) != 0) return "cannot make the pipe " + fifo.string() + ": " + strerror(errno);
    } else if (!run.commands.empty()) {
        std::ofstream(run.dir / "cmds.txt") << run.commands;
    }
    for (const auto &[name, text] : run.files) std::ofstream(run.dir / name) << text;
    std::string board = run.board;
    std::string boardText = run.boardJson;
    if (run.recordKeep != 0) {
        if (boardText.empty()) boardText = Read_File(run.board);
        // A board that is no JSON object goes as it is: the program reports it.
        Board_With_Record_Keep(&boardText, run.recordKeep);
    }
    if (!boardText.empty()) {
        board = (run.dir / "board.json").string();
        std::ofstream(board) << boardText;
    }

    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; e++)
        if (strncmp(*e, "LUMACAM_SIM_", 12) != 0) env.emplace_back(*e);
    env.push_back("LUMACAM_SIM_BOARD=" + board);
    env.push_back("LUMACAM_SIM_ROOT=" + (run.dir / "simroot").string());
    std::vector<char *> envp;
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string program = run.program.empty() ? std::string(LUMACAM_BIN) : run.program;
    std::vector<std::string> args = {program};
    args.insert(args.end(), run.args.begin(), run.args.end());
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    const std::string out = (run.dir / "stdout.txt").string(), err = (run.dir / "stderr.txt").string();
    const std::string dir = run.dir.string();
    // The program goes with the test: a test process ended by its time limit must not leave a
    // camera streaming for the rest of the run (a command source that ends keeps it streaming).
    // The child reports a failed start through the pipe, which its exec closes.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return std::string("cannot make a pipe: ") + strerror(errno);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        const int e = errno;
        close(report[0]);
        close(report[1]);
        return "cannot start " + program + ": " + strerror(e);
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        auto fail = [&report] {
            const int e = errno;
            (void)!write(report[1], &e, sizeof e);
            _exit(127);
        };
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail();
        if (getppid() != parent) _exit(127);  // the test is gone already
        // Opened close-on-exec: the program keeps only what lands on 0, 1 and 2 (a descriptor
        // already there loses the flag instead).
        auto onto = [&fail](int fd, int target) {
            if (fd < 0 || (fd == target ? fcntl(target, F_SETFD, 0) : dup2(fd, target)) < 0) fail();
        };
        onto(open("/dev/null", O_RDONLY | O_CLOEXEC), 0);
        onto(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644), 1);
        onto(run.ownStderr ? open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : 1, 2);
        // Relative paths of the command file and the dumps (statistics land in the working folder).
        if (run.inDir && chdir(dir.c_str()) != 0) fail();
        execve(program.c_str(), argv.data(), envp.data());
        fail();
    }
    close(report[1]);
    int childErr = 0;
    ssize_t n;
    while ((n = read(report[0], &childErr, sizeof childErr)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof childErr)) {
        waitpid(child, nullptr, 0);
        return "cannot start " + program + ": " + strerror(childErr);
    }
    *pid = child;
    return "";
}

namespace {

run_exit Exit_Of(int wstatus)
{
    run_exit e;
    e.signalled = WIFSIGNALED(wstatus);
    e.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return e;
}

}  // namespace

bool Lumacam_Ended(pid_t pid, run_exit *exit)
{
    int wstatus = 0;
    if (waitpid(pid, &wstatus, WNOHANG) != pid) return false;
    *exit = Exit_Of(wstatus);
    return true;
}

namespace {

// Waits for the process to end, looking every `poll`; past `end` (unless `limited` is false) it is killed.
run_exit Wait_Until(pid_t pid, bool limited, std::chrono::steady_clock::time_point end, std::chrono::milliseconds poll)
{
    run_exit e;
    while (!Lumacam_Ended(pid, &e)) {
        if (limited && std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            int wstatus = 0;
            waitpid(pid, &wstatus, 0);
            e = Exit_Of(wstatus);
            e.killed = true;
            break;
        }
        std::this_thread::sleep_for(poll);
    }
    return e;
}

}  // namespace

run_exit Wait_Lumacam(pid_t pid, std::chrono::seconds timeout, std::chrono::milliseconds poll)
{
    return Wait_Until(pid, timeout.count() != 0, std::chrono::steady_clock::now() + timeout, poll);
}

namespace {

fs::path Journal_File(const fs::path &dir) { return dir / "simroot" / "journal.json"; }

}  // namespace

json_ptr Read_Journal(const fs::path &dir) { return json_ptr(cJSON_Parse(Read_File(Journal_File(dir)).c_str())); }

namespace {

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_ignore_thread_begin(void);
extern "C" void __tsan_ignore_thread_end(void);
// ThreadSanitizer looks away from this thread's memory accesses meanwhile: the parse copies every
// text of a record through the runtime's memcpy, and checking each copy against its shadow cost
// several times the parse. Only this thread's own new tree is written.
struct tsan_ignore {
    tsan_ignore() { __tsan_ignore_thread_begin(); }
    ~tsan_ignore() { __tsan_ignore_thread_end(); }
};
#else
struct tsan_ignore {};
#endif

thread_local json_arena *t_parsing = nullptr;  // the arena of the parse under way on this thread

void *Arena_Malloc(size_t size) { return t_parsing != nullptr ? t_parsing->Take(size) : malloc(size); }

void Arena_Free(void *p)
{
    // Arena memory is only ever freed by a parse that fails (its part-built tree), and the arena
    // goes with the failed parse.
    if (t_parsing != nullptr && t_parsing->Owns(p)) return;
    free(p);
}

}  // namespace

const cJSON *json_arena::Parse(const std::string &text)
{
    // cJSON takes one allocator for the whole process; outside a parse it is malloc and free.
    static const bool hooked = [] {
        cJSON_Hooks hooks{Arena_Malloc, Arena_Free};
        cJSON_InitHooks(&hooks);
        return true;
    }();
    (void)hooked;
    [[maybe_unused]] const tsan_ignore quiet;
    t_parsing = this;
    const cJSON *tree = cJSON_ParseWithLength(text.data(), text.size());
    t_parsing = nullptr;
    return tree;
}

void json_arena::block_free::operator()(char *p) const { free(p); }

void *json_arena::Take(size_t size)
{
    constexpr size_t k_align = alignof(std::max_align_t);
    constexpr size_t k_huge = size_t(2) << 20;
    constexpr size_t k_block = size_t(16) << 20;
    size = (size + k_align - 1) / k_align * k_align;
    if (m_blocks.empty() || m_blocks.back().size - m_used < size) {
        // Huge pages where the host gives them: a record's tree is tens of megabytes, and faulting
        // it in page by page cost more than the parse itself.
        const size_t n = (std::max(size, k_block) + k_huge - 1) / k_huge * k_huge;
        void *p = nullptr;
        if (posix_memalign(&p, k_huge, n) != 0) throw std::bad_alloc();
        madvise(p, n, MADV_HUGEPAGE);
        m_blocks.push_back({std::unique_ptr<char, block_free>(static_cast<char *>(p)), n});
        m_used = 0;
    }
    void *p = m_blocks.back().data.get() + m_used;
    m_used += size;
    return p;
}

bool json_arena::Owns(const void *p) const
{
    const auto *c = static_cast<const char *>(p);
    for (const block &b : m_blocks)
        if (c >= b.data.get() && c < b.data.get() + b.size) return true;
    return false;
}

namespace {

// Feeds the run's stages into its command pipe; empty when all were sent, else why not. The pipe
// is closed either way, so the program's command source ends.
std::string Send_Stages(const lumacam_run &run, pid_t pid, std::chrono::steady_clock::time_point end)
{
    const fs::path fifo = run.dir / "cmds.txt";
    // Ended, without reaping it: Wait_Lumacam collects the status afterwards.
    auto gone = [pid] {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
    };
    // The program opens its end at start-up; until then a writer without a reader is refused.
    int fd = -1;
    while ((fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
        if (errno != ENXIO) return "cannot open " + fifo.string() + ": " + strerror(errno);
        if (std::chrono::steady_clock::now() > end) return "lumacam did not open its command pipe";
        std::this_thread::sleep_for(run.poll);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // A program that ended with text still unread must not end this process with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    std::string error;
    // A stage looks for its text only in what was printed after the last commands went out and
    // after the text the stage before found: a run that starts a camera again waits for this
    // start's line, not the one before, and a count of lines after an event counts later lines.
    size_t from = 0;
    file_tail output{(run.dir / "stdout.txt").string()};
    for (const command_stage &s : run.stages) {
        for (unsigned seen = 0; !s.awaitText.empty() && seen < s.times;) {
            const std::string &out = output.Refresh();
            for (size_t at; seen < s.times && (at = out.find(s.awaitText, from)) != std::string::npos; seen++)
                from = at + s.awaitText.size();
            if (seen == s.times) break;
            const std::string what = "\"" + s.awaitText + "\"" + (s.times > 1 ? " " + std::to_string(s.times) + " times" : "");
            if (std::chrono::steady_clock::now() > end) error = "lumacam did not print " + what + " in time";
            else if (gone()) error = "lumacam ended before it printed " + what;
            if (!error.empty()) break;
            std::this_thread::sleep_for(run.poll);
        }
        // A predicate reads the whole output, which grows all run: the wait between looks is at
        // least ten times what the last look took, so under a sanitizer the test process spends a
        // tenth of a core at most watching, not a fifth.
        while (error.empty() && s.printed) {
            const auto lookStart = std::chrono::steady_clock::now();
            if (s.printed(output.Refresh())) break;
            const std::chrono::steady_clock::duration pause =
                std::max<std::chrono::steady_clock::duration>(run.poll, 10 * (std::chrono::steady_clock::now() - lookStart));
            if (std::chrono::steady_clock::now() > end) error = "the output did not show what a stage waits for in time";
            else if (gone()) error = "lumacam ended before its output showed what a stage waits for";
            else std::this_thread::sleep_for(pause);
        }
        while (error.empty() && s.gate && !s.gate()) {
            if (std::chrono::steady_clock::now() > end) error = "the test's condition for a stage did not hold in time";
            else if (gone()) error = "lumacam ended before the test's condition for a stage held";
            else std::this_thread::sleep_for(run.poll);
        }
        if (!error.empty()) break;
        if (!s.commands.empty()) from = output.Refresh().size();
        size_t at = 0;
        while (at < s.commands.size()) {
            const ssize_t n = write(fd, s.commands.data() + at, s.commands.size() - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error = "cannot send commands to lumacam: " + std::string(strerror(errno));
                break;
            }
            at += static_cast<size_t>(n);
        }
        if (!error.empty()) break;
    }
    close(fd);
    return error;
}

}  // namespace

std::vector<command_stage> Stream_Until(const std::string &setup, const std::vector<std::string> &awaits)
{
    std::vector<command_stage> stages{{"", setup}};
    for (const std::string &text : awaits) stages.push_back({text, ""});
    stages.back().commands += "stop\nexit\n";
    return stages;
}

command_stage Stop_Once(std::function<bool(const std::string &)> enough)
{
    command_stage s{"", "stop\nexit\n"};
    s.printed = std::move(enough);
    return s;
}

run_result Run_Lumacam_Process(const lumacam_run &run)
{
    run_result r;
    r.dir = run.dir;
    r.root = run.dir / "simroot";
    pid_t pid;
    // One limit for the whole run: a stage that waited it out leaves no second one to the wait for the
    // end (a program still streaming then is killed at once, its output kept for the failure).
    const bool limited = run.timeout.count() != 0;
    const auto end = std::chrono::steady_clock::now() + (limited ? run.timeout : std::chrono::hours(1));
    r.error = Start_Lumacam(run, &pid);
    if (!r.error.empty()) return r;
    if (!run.stages.empty()) r.error = Send_Stages(run, pid, end);
    const run_exit e = Wait_Until(pid, limited, end, run.poll);
    if (e.killed && r.error.empty()) r.error = "lumacam did not end within " + std::to_string(run.timeout.count()) + " s";
    r.status = e.status;
    r.signalled = e.signalled;
    r.out = Read_File(run.dir / "stdout.txt");
    if (run.ownStderr) r.err = Read_File(run.dir / "stderr.txt");
    r.journal = run_journal(Read_File(Journal_File(run.dir)));
    return r;
}

namespace {

// Each camera's rows of one of its tables in the journal's "engine" list.
template <typename F>
void For_Rows(const cJSON *journal, const char *table, F &&row)
{
    const cJSON *engine = cJSON_GetObjectItemCaseSensitive(journal, "engine");
    for (const cJSON *cam = engine != nullptr ? engine->child : nullptr; cam != nullptr; cam = cam->next) {
        const cJSON *camera = cJSON_GetObjectItemCaseSensitive(cam, "camera");
        if (!cJSON_IsNumber(camera)) continue;
        const cJSON *rows = cJSON_GetObjectItemCaseSensitive(cam, table);
        for (const cJSON *r = rows != nullptr ? rows->child : nullptr; r != nullptr; r = r->next)
            row(static_cast<u32>(camera->valuedouble), r);
    }
}

}  // namespace

std::vector<journal_event> Journal_Events(const cJSON *journal)
{
    std::vector<journal_event> v;
    For_Rows(journal, "events", [&v](u32 camera, const cJSON *r) {
        if (cJSON_GetArraySize(r) < 4) return;
        const auto at = [r](int i) { return cJSON_GetArrayItem(r, i)->valuedouble; };
        v.push_back({camera, static_cast<u32>(at(0)), static_cast<u32>(at(1)), static_cast<u32>(at(2)), at(3)});
    });
    return v;
}

std::vector<journal_exposure> Journal_Exposures(const cJSON *journal)
{
    std::vector<journal_exposure> v;
    For_Rows(journal, "exposures", [&v](u32 camera, const cJSON *r) {
        if (cJSON_GetArraySize(r) < 6) return;
        const auto at = [r](int i) { return cJSON_GetArrayItem(r, i)->valuedouble; };
        journal_exposure e{camera, static_cast<u32>(at(0)), static_cast<u32>(at(1)), static_cast<u32>(at(2)),
                           static_cast<u32>(at(3)), static_cast<u32>(at(4)), at(5)};
        if (cJSON_GetArraySize(r) >= 12) {
            e.expTimeUs = at(6);
            e.linesM = static_cast<u32>(at(7));
            e.gainM = static_cast<u32>(at(8));
            e.linesS = static_cast<u32>(at(9));
            e.gainS = static_cast<u32>(at(10));
            e.flickerAmplitude = at(11);
        }
        v.push_back(e);
    });
    return v;
}

std::map<u32, std::vector<journal_batch>> Journal_Batches(const cJSON *journal, const std::function<bool(u32)> &wanted)
{
    std::map<u32, std::vector<journal_batch>> out;
    const cJSON *a = nullptr;
    cJSON_ArrayForEach(a, cJSON_GetObjectItemCaseSensitive(journal, "applies"))
    {
        auto num = [a](const char *key) { return cJSON_GetObjectItemCaseSensitive(a, key)->valuedouble; };
        if (static_cast<u32>(num("type")) != 5u) continue;
        journal_batch b{num("atMs"), static_cast<u32>(num("applyFrame")), {}};
        const cJSON *e = nullptr;
        cJSON_ArrayForEach(e, cJSON_GetObjectItemCaseSensitive(a, "entries"))
        {
            const u32 reg = static_cast<u32>(cJSON_GetArrayItem(e, 0)->valuedouble);
            if (wanted(reg)) b.words[reg] = static_cast<u32>(cJSON_GetArrayItem(e, 1)->valuedouble);
        }
        if (!b.words.empty()) out[static_cast<u32>(num("camera"))].push_back(b);
    }
    return out;
}

std::vector<journal_lens> Journal_Lens(const cJSON *journal)
{
    std::vector<journal_lens> v;
    For_Rows(journal, "exposures", [&v](u32 camera, const cJSON *r) {
        if (cJSON_GetArraySize(r) <= k_journalLensColumn) return;
        const auto at = [r](int i) { return cJSON_GetArrayItem(r, i)->valuedouble; };
        v.push_back({camera, static_cast<u32>(at(0)), static_cast<u32>(at(4)), static_cast<s32>(at(k_journalLensColumn))});
    });
    return v;
}

// Camera 0's preview frame-rate line, up to its frame number.
static const std::string k_previewFpsTag = "ShowFps: Camera[0], Stream[0], Frame[";

bool Ended_Only_Stalled(const run_result &r, bool ended)
{
    const std::string stallOnly = "exit status -38: a camera delivered no frame for 2 s while streaming\n";
    const size_t stalls = Count_Of(r.out, "delivered no frame for 2 s after frame");
    return r.status == 218 && r.out.find(stallOnly) != std::string::npos && stalls > 0 &&
           (!ended || Count_Of(r.out, "delivers frames again") == stalls);
}

std::vector<u32> Fps_Frames(const std::string &out, size_t from)
{
    std::vector<u32> v;
    const std::string &tag = k_previewFpsTag;
    for (size_t at = out.find(tag, from); at != std::string::npos; at = out.find(tag, at + 1))
        v.push_back(static_cast<u32>(strtoul(out.c_str() + at + tag.size(), nullptr, 10)));
    return v;
}

// The stamps (frame numbers) of the buffers the firmware dequeued from a camera's port, in order.
std::vector<u32> Dequeued_Stamps(const cJSON *journal, u32 camera, u32 port)
{
    std::vector<u32> out;
    const cJSON *engine = cJSON_GetObjectItemCaseSensitive(journal, "engine");
    for (const cJSON *cam = engine != nullptr ? engine->child : nullptr; cam != nullptr; cam = cam->next) {
        const cJSON *id = cJSON_GetObjectItemCaseSensitive(cam, "camera");
        if (id == nullptr || static_cast<u32>(id->valuedouble) != camera) continue;
        const cJSON *stamps = cJSON_GetObjectItemCaseSensitive(cam, "dqStamps");
        for (const cJSON *st = stamps != nullptr ? stamps->child : nullptr; st != nullptr; st = st->next)
            if (static_cast<u32>(cJSON_GetArrayItem(st, 0)->valuedouble) == port)
                out.push_back(static_cast<u32>(cJSON_GetArrayItem(st, 1)->valuedouble));
    }
    return out;
}

fps_losses Fps_Losses(const std::string &out, u32 camera, u32 upTo)
{
    const std::string tag = "ShowFps: Camera[" + std::to_string(camera) + "], Stream[0], Frame[";
    fps_losses sum;
    for (size_t at = out.find(tag); at != std::string::npos; at = out.find(tag, at + 1)) {
        if (strtoul(out.c_str() + at + tag.size(), nullptr, 10) > upTo) continue;
        const std::string line = out.substr(at, out.find('\n', at) - at);
        const size_t lost = line.find(", Lost["), dropped = line.find(", Dropped[");
        if (lost != std::string::npos) sum.lost += static_cast<u32>(strtoul(line.c_str() + lost + 7, nullptr, 10));
        if (dropped != std::string::npos) sum.dropped += static_cast<u32>(strtoul(line.c_str() + dropped + 10, nullptr, 10));
    }
    return sum;
}

std::vector<double> Fps_Values(const std::string &out)
{
    std::vector<double> v;
    const std::string &tag = k_previewFpsTag;
    for (size_t at = out.find(tag); at != std::string::npos; at = out.find(tag, at + 1)) {
        const size_t f = out.find("FPS: ", at), eol = out.find('\n', at);
        if (f != std::string::npos && f < eol) v.push_back(std::stod(out.substr(f + 5)));
    }
    return v;
}
