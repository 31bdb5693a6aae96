#pragma once
// The built lumacam run as a separate process on a simulated board, for the end-to-end tests and
// the benchmarks that time it from outside: one folder per run holding its command file, what it
// printed and the simulation root, whose record (journal.json) is read back afterwards.
#include <cjson/cJSON.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "os_types.h"

struct json_deleter {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};
using json_ptr = std::unique_ptr<cJSON, json_deleter>;

// A board file of examples/boards.
std::string Board_File(const std::string &name);

// Commands sent once the run's output holds a text `times` times (an empty text: at once), printed
// after the last commands that went out and after the text the stage before awaited: a stage can
// wait for an event, the next for a count of frame lines after it.
struct command_stage {
    std::string awaitText;
    std::string commands;
    unsigned times = 1;
    std::function<bool()> gate{};  // unless empty, also waited for: what the test itself must see first
    // Unless empty, also waited for: a condition on everything the program printed so far (a frame
    // number reached, however many frames a slow build drops on the way).
    std::function<bool(const std::string &)> printed{};
};

// Sends `setup` (ending in "start"), waits until the output holds each of the texts after it, then sends
// "stop" and "exit": a run that streams until it has shown what the test checks, however slowly a
// sanitizer build on a loaded machine gets there.
std::vector<command_stage> Stream_Until(const std::string &setup, const std::vector<std::string> &awaits);
// A last stage: "stop" and "exit" once what the program printed so far satisfies `enough`.
command_stage Stop_Once(std::function<bool(const std::string &)> enough);

// A bound of the board's record that shortens only its two long lists, the seam calls (65536
// entries by default) and the applied command buffers (16384): every other list keeps this many or
// fewer by its own bound, so a test that reads neither of those two finds every entry it would
// find without it. Writing them at the exit and reading them back cost a sanitizer build a second
// or two of every run.
constexpr unsigned k_recordKeepShort = 8192;

// The board text with a "record" that keeps `keep` entries of each list added, unless the board
// sets its own. False (the text as it was) when the text is no JSON object.
bool Board_With_Record_Keep(std::string *board, unsigned keep);

struct lumacam_run {
    std::filesystem::path dir{};  // made if missing: stdout.txt, stderr.txt and the root simroot/ go here
    std::vector<std::string> args = {"-t", "-f", "cmds.txt"};  // after the program's name
    std::string commands{};                                     // written to dir/cmds.txt unless empty
    std::vector<std::pair<std::string, std::string>> files{};   // more files for dir: name, text
    std::string board = Board_File("default.json");
    std::string boardJson{};  // unless empty, written to dir/board.json, which is then the board
    // Unless 0, the board (written to dir/board.json) keeps at most this many entries of each
    // record list (Board_With_Record_Keep): k_recordKeepShort for a test that reads neither the
    // seam calls nor the applied buffers.
    unsigned recordKeep = 0;
    bool inDir = true;        // the program works in dir (else in this process's folder)
    bool ownStderr = false;   // standard error to stderr.txt (else with the output to stdout.txt)
    std::chrono::seconds timeout{0};  // a run still going then is killed (0: no limit)
    std::chrono::milliseconds poll{20};
    // Unless empty, cmds.txt is a pipe that gets these stages in order and ends after the last,
    // so a run waits for what it prints instead of sleeping a fixed time (`commands` stays empty).
    std::vector<command_stage> stages{};
    std::string program{};  // the program to run; empty: the lumacam of this build (benchmarks compare builds)
};

struct run_exit {
    int status = -1;  // exit status, or 128 + signal
    bool signalled = false;
    bool killed = false;  // it was still running at the timeout
};

// Writes the run's files and starts the program with the environment's LUMACAM_SIM_* settings
// replaced by the run's board and root. Empty once it runs, else why it did not start.
std::string Start_Lumacam(const lumacam_run &run, pid_t *pid);
// Whether the process has ended (*exit then says how), without waiting.
bool Lumacam_Ended(pid_t pid, run_exit *exit);
// Waits for the process to end, looking every `poll`; past a timeout (0: none) it is killed.
run_exit Wait_Lumacam(pid_t pid, std::chrono::seconds timeout, std::chrono::milliseconds poll);
// The simulation's record of a run in dir (null when it wrote none or it does not parse).
json_ptr Read_Journal(const std::filesystem::path &dir);

// The blocks a parsed record's nodes and texts are carved from, given back all at once: a record
// holds hundreds of thousands of nodes, and allocating and freeing each on its own was most of
// what a case spent reading one (more so under a sanitizer, which tracks every allocation).
class json_arena {
public:
    json_arena() = default;
    json_arena(const json_arena &) = delete;
    json_arena &operator=(const json_arena &) = delete;
    // Parses text with every node and text in this arena; null when it does not parse.
    const cJSON *Parse(const std::string &text);
    void *Take(size_t size);
    bool Owns(const void *p) const;

private:
    struct block_free {
        void operator()(char *p) const;
    };
    struct block {
        std::unique_ptr<char, block_free> data;
        size_t size;
    };
    std::vector<block> m_blocks;
    size_t m_used = 0;  // in the newest block
};

// A finished run's record: its text is read when the run ends (a later run in the same folder
// writes its own) and parsed when a test first looks at it, so a case that never does is spared a
// tree of megabytes. Null when the run wrote none or it does not parse. The tree is read-only: its
// nodes live in the record's arena, not on the heap.
class run_journal {
public:
    run_journal() = default;
    explicit run_journal(std::string text) : m_text(std::move(text)) {}
    const cJSON *get() const
    {
        if (!m_parsed) {
            m_arena = std::make_unique<json_arena>();
            m_tree = m_arena->Parse(m_text);
            m_parsed = true;
            std::string().swap(m_text);
        }
        return m_tree;
    }
    explicit operator bool() const { return get() != nullptr; }
    friend bool operator==(const run_journal &j, std::nullptr_t) { return j.get() == nullptr; }

private:
    mutable std::string m_text;
    mutable std::unique_ptr<json_arena> m_arena;
    mutable const cJSON *m_tree = nullptr;
    mutable bool m_parsed = false;
};

struct run_result {
    int status = -1;  // exit status, or 128 + signal
    bool signalled = false;
    std::string error;  // why it did not start or had to be killed; empty when it ended by itself
    std::string out;
    std::string err;  // with ownStderr
    run_journal journal;
    std::filesystem::path dir, root;
};

// Starts the program, waits for it and reads back what it printed and the journal.
run_result Run_Lumacam_Process(const lumacam_run &run);

// The run ended 218 for one reason alone: a streaming camera went two seconds without a frame (a
// loaded or sanitized host can hold a stream that long); with `ended`, every such stall also ended
// before the run did.
bool Ended_Only_Stalled(const run_result &r, bool ended);

// ---- What the journal and the output say ----

// An event the simulated ISP posted ("engine" -> "events").
struct journal_event {
    u32 camera, id, status, frame;
    double ms;
};
std::vector<journal_event> Journal_Events(const cJSON *journal);

// The exposure the sensor model had in effect at a frame ("engine" -> "exposures"); the stream
// counts the camera's stream-ons from 1, the frames restart with each.
struct journal_exposure {
    u32 camera, frame, lines, gain, frameLength, stream;
    double luminance;  // the scene's
    // Rows from 12 columns on: exposure time, middle and short lines and analog gains (Q10), and
    // the relative flicker amplitude of the frame's ADB entries; -1 / 0 in shorter rows.
    double expTimeUs = -1;
    u32 linesM = 0, gainM = 0, linesS = 0, gainS = 0;
    double flickerAmplitude = -1;
};
std::vector<journal_exposure> Journal_Exposures(const cJSON *journal);

// The lens position the frame's statistics saw (the "exposures" row's column 12: the motor
// position at the start of frame, -1 without a motor).
constexpr int k_journalLensColumn = 12;
struct journal_lens {
    u32 camera, frame, stream;
    s32 lens;
};
std::vector<journal_lens> Journal_Lens(const cJSON *journal);

// Each camera's per-frame batches (type 5; the journal keeps their entries with "recordEntries"):
// when each ran, its apply frame, and the words `wanted` picks as they went out (batches with none
// left out).
struct journal_batch {
    double atMs;
    u32 frame;
    std::map<u32, u32> words;
};
std::map<u32, std::vector<journal_batch>> Journal_Batches(const cJSON *journal, const std::function<bool(u32)> &wanted);

// The stamps (frame numbers) of the buffers the firmware dequeued from a camera's port, in order.
std::vector<u32> Dequeued_Stamps(const cJSON *journal, u32 camera, u32 port);
// The frames a camera's stream-0 frame-rate lines count as lost ("Lost[n]") and as dropped
// ("Dropped[n]"), summed over its lines up to frame `upTo`.
struct fps_losses {
    u32 lost = 0, dropped = 0;
};
fps_losses Fps_Losses(const std::string &out, u32 camera, u32 upTo = UINT32_MAX);

// The FPS values of the "ShowFps: Camera[0], Stream[0], Frame[n] ... FPS: x" lines, in order.
std::vector<double> Fps_Values(const std::string &out);
// The frame numbers of the same lines, in order, from offset `from` of the output on.
std::vector<u32> Fps_Frames(const std::string &out, size_t from = 0);
