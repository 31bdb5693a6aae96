// The log facility: enabling rules, the line, routing to console / log file / trace file.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log.h"
#include "test_text.h"

namespace {

// Any stat failure counts as absent, and a directory counts as present just like a regular file.
bool File_Exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Returns the lines without their newlines. A final newline adds no empty entry: "a\nb\n" and
// "a\nb" both give two lines, and empty text gives none, so the size can be compared directly with
// the number of lines logged.
std::vector<std::string> Split_Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0, nl;
    while ((nl = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));  // a cut, unterminated tail
    return lines;
}

// Runs fn and returns what it wrote to stdout. gtest allows one stdout capture at a time, so fn
// must not call Console_Of itself. gtest also flushes the open stdio streams around a capture,
// which would push a log file's buffered lines to disk; tests that check buffering therefore log
// outside this helper.
std::string Console_Of(const std::function<void()> &fn)
{
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

// The prefix of a full line; groups: pid, tid, group name, level name, file, function, line.
const std::regex kLineRe(
    R"(^(\d{4})_(\d{2})_(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{6}) +(\d+) +(\d+) <([^>]{10})> \[([A-Z ]{6})\] (\S+) (\S+)\((\d+)\): (.*)\n$)");

// The log functions take no handle, so their settings are shared by the whole process. Resetting
// before and after each test keeps levels, paths and simple mode from leaking into the next one.
class Log : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log_Test_Reset();
        // Needed after the reset: in the zero state even an ERROR line is not printed, and the
        // tests start from the default levels.
        Log_Init();
    }
    void TearDown() override { Log_Test_Reset(); }
};

}  // namespace

TEST_F(Log, LineCarriesTimePidTidNamesBasenameFunctionAndLine)
{
    // Thirteen nibbles of 7 let each group print up to TRACE; the other two arguments switch on
    // the ISP and 3A modules.
    Log_Set_Level(0x7777777777777ul, ~0ul, 7);
    // Indexed by the group constant, so the order must follow the constants' values. The padding
    // is part of the expected text: a line holds exactly ten characters between the angle
    // brackets.
    const char *groupNames[LOG_GROUP_NUM] = {"ZUL_APP   ", "ZUL_HAL   ", "ZUL_FW    ", "ZUL_SENSOR", "ZUL_ISP   ",
                                             "ZUL_3A    ", "ZUL_UTILS ", "ZUL_FCTRL ", "ZUL_PPROC ", "ZUL_OS    ",
                                             "STEST     ", "PERFT     ", "STTEST    "};
    // Indexed by the level constant and padded to the six characters that kLineRe requires between
    // the square brackets.
    const char *levelNames[LOG_LEVEL_NUM] = {"NULL  ", "ERROR ", "WARN  ", "CONFIG",
                                             "INFO  ", "DEBUG ", "VERB  ", "TRACE "};
    struct Case {
        u32 group, level;
    } cases[] = {{LOG_APP, LOG_LEVEL_NULL}, {LOG_HAL, LOG_LEVEL_ERR},      {LOG_FW, LOG_LEVEL_WARN},
                 {LOG_SENSOR, LOG_LEVEL_CFG}, {LOG_ISP, LOG_LEVEL_INFO},   {LOG_3A, LOG_LEVEL_DBG},
                 {LOG_UTILS, LOG_LEVEL_VERB}, {LOG_MGR, LOG_LEVEL_TRACE},  {LOG_PPROC, LOG_LEVEL_ERR},
                 {LOG_OSIF, LOG_LEVEL_ERR},   {LOG_STEST, LOG_LEVEL_ERR},  {LOG_PERFT, LOG_LEVEL_ERR},
                 {LOG_STTEST, LOG_LEVEL_ERR}};
    for (const auto &c : cases) {
        SCOPED_TRACE(groupNames[c.group]);
        // Calls the function behind the macros directly, so that path, line and function name can
        // be chosen. The directory part is there to show that only the basename is printed.
        std::string out =
            Console_Of([&] { Log_Print(c.group, c.level, "/some/dir/unit_file.cpp", 321, "Unit_Func", "value %d", 42); });
        std::smatch m;
        // regex_match has to cover the whole output and the message part cannot contain a newline,
        // so a match also proves that exactly one line was printed.
        ASSERT_TRUE(std::regex_match(out, m, kLineRe)) << out;
        // Groups 1 to 7 are the date and time down to microseconds, which is why the pid is group
        // 8 and the message group 15.
        EXPECT_GE(std::stoi(m[1]), 2020);
        EXPECT_GE(std::stoi(m[2]), 1);
        EXPECT_LE(std::stoi(m[2]), 12);
        EXPECT_EQ(std::stoul(m[8]), static_cast<unsigned long>(getpid()));
        EXPECT_EQ(std::stoul(m[9]), static_cast<unsigned long>(syscall(SYS_gettid)));
        EXPECT_EQ(m[10], groupNames[c.group]);
        EXPECT_EQ(m[11], levelNames[c.level]);
        EXPECT_EQ(m[12], "unit_file.cpp");
        EXPECT_EQ(m[13], "Unit_Func");
        EXPECT_EQ(m[14], "321");
        EXPECT_EQ(m[15], "value 42");
    }
    // The macro supplies this file, line and function.
    int line = __LINE__ + 1;
    std::string out = Console_Of([] { LOG_ERR(LOG_APP, "from macro"); });
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out, m, kLineRe)) << out;
    EXPECT_EQ(m[12], "log_test.cpp");
    // The expected number was computed as the line right after __LINE__, so the macro call must
    // stay directly below that statement; anything put between them makes this check fail.
    EXPECT_EQ(std::stoi(m[14]), line);
}

// The pid is read once per process: a child forked after a line was logged carries its own.
TEST_F(Log, AForkedChildsLinesCarryTheChildsPid)
{
    Log_Set_Level(0x7777777777777ul, ~0ul, 7);
    std::smatch m;
    // This line has to be logged before the fork, so that the parent's pid has already been read
    // when the child inherits the logger's state.
    const std::string parentLine = Console_Of([] { LOG_ERR(LOG_APP, "parent"); });
    ASSERT_TRUE(std::regex_match(parentLine, m, kLineRe)) << parentLine;
    EXPECT_EQ(std::stoul(m[8]), static_cast<unsigned long>(getpid()));

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Anything still in the stdout buffer would be copied into the child, come out through the
    // pipe and spoil the match of the child's single line.
    fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // From here on the child's console output goes into the pipe, where the parent reads it.
        dup2(fds[1], STDOUT_FILENO);
        LOG_ERR(LOG_APP, "child");
        // _exit does not flush stdio buffers, so without this the line could be lost. _exit itself
        // keeps the child from running the exit handlers and the rest of the test program.
        fflush(stdout);
        _exit(0);
    }
    // The parent must drop its own write end: read reports end of file only when no writer is
    // left, and the loop would otherwise run to its deadline.
    close(fds[1]);
    // A child that never ends its line is ended here, not by the case's time limit.
    std::string childLine;
    char buf[512];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // Waits at most 100 ms at a time so the deadline is rechecked. A timeout or an interrupted
        // poll just goes round again.
        if (poll(&p, 1, 100) <= 0) continue;
        const ssize_t n = read(fds[0], buf, sizeof buf);
        // The line may arrive in several pieces, so they are collected. Zero bytes mean the child
        // closed its end; a read error other than EINTR also ends the loop.
        if (n > 0) childLine.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR) ended = true;
    }
    close(fds[0]);
    // Without the kill, waitpid below would block on a child that hangs. The failure is reported
    // only after the child has been reaped.
    if (!ended) kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(ended) << "the forked child did not end its output";
    ASSERT_TRUE(std::regex_match(childLine, m, kLineRe)) << childLine;
    EXPECT_EQ(std::stoul(m[8]), static_cast<unsigned long>(child));
    EXPECT_EQ(m[15], "child");
}

TEST_F(Log, SimpleModeIsTheMessageAlone)
{
    // The announcement is already in the new form, without a prefix, and the one for switching
    // back has none either.
    EXPECT_EQ(Console_Of([] { Log_Set_Simple_Mode(1); }), "Enable simple log mode!\n");
    EXPECT_EQ(Console_Of([] { LOG_ERR(LOG_HAL, "bare %s", "text"); }), "bare text\n");
    EXPECT_EQ(Console_Of([] { Log_Set_Simple_Mode(0); }), "Disable simple log mode!\n");
    EXPECT_TRUE(std::regex_match(Console_Of([] { LOG_ERR(LOG_HAL, "x"); }), kLineRe));
}

// A message is printed when its level is not above the nibble of its group, group g using bits 4g
// to 4g+3. NULL is level 0, so it passes even with a nibble of 0.
TEST_F(Log, LevelMaskNibbleDecidesEachGroupsLevels)
{
    struct Case {
        u64 levelMask;
        // Highest level printed per group, read from the lowest nibble up. 0x...6701F gives 15 for
        // group 0, then 1, 0, 7 and 6; the top three F digits lie above group 12 and have no
        // effect.
        u32 maxLevel[LOG_GROUP_NUM];
    } cases[] = {
        {0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {0x7777777777777ul, {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}},
        {0x3333333333333333ul, {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
        // One nibble per group; 15 enables everything, bits above the 13 groups do nothing.
        {0xFFF0F0123456701Ful, {15, 1, 0, 7, 6, 5, 4, 3, 2, 1, 0, 15, 0}},
    };
    for (const auto &c : cases) {
        // Both module masks are 0, yet the ISP and 3A groups still print: Log_Print goes by the
        // group nibble, and the masks matter to Log_Check_Subgroup_Level.
        Log_Set_Level(c.levelMask, 0, 0);
        for (u32 g = 0; g < LOG_GROUP_NUM; g++) {
            for (u32 l = 0; l < LOG_LEVEL_NUM; l++) {
                SCOPED_TRACE(testing::Message() << std::hex << c.levelMask << std::dec << " group " << g << " level " << l);
                std::string out = Console_Of([&] { Log_Print(g, l, "f.cpp", 1, "fn", "x"); });
                EXPECT_EQ(!out.empty(), l <= c.maxLevel[g]) << out;
            }
        }
    }
}

TEST_F(Log, DefaultsEnableUpToConfigAndInfoForApp3a)
{
    struct Case {
        u32 group, level;
        bool printed;
    } cases[] = {
        {LOG_APP, LOG_LEVEL_INFO, true},  {LOG_3A, LOG_LEVEL_INFO, true},  {LOG_HAL, LOG_LEVEL_CFG, true},
        {LOG_HAL, LOG_LEVEL_INFO, false}, {LOG_APP, LOG_LEVEL_DBG, false}, {LOG_STTEST, LOG_LEVEL_NULL, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.group << "/" << c.level);
        EXPECT_EQ(!Console_Of([&] { Log_Print(c.group, c.level, "f.cpp", 1, "fn", "x"); }).empty(), c.printed);
    }
    // Module 49 still follows the default CFG limit, while 50 and 51 are refused even at NULL.
    // That is stricter than a cleared mask bit in the next-but-one test, where WARN and NULL still
    // pass with the group at 3.
    EXPECT_EQ(Log_Check_Subgroup_Level(LOG_ISP, 49, LOG_LEVEL_CFG), 1);
    EXPECT_EQ(Log_Check_Subgroup_Level(LOG_ISP, 49, LOG_LEVEL_INFO), 0);
    EXPECT_EQ(Log_Check_Subgroup_Level(LOG_ISP, 50, LOG_LEVEL_NULL), 0) << "the last two modules start silent";
    EXPECT_EQ(Log_Check_Subgroup_Level(LOG_ISP, 51, LOG_LEVEL_ERR), 0);
    EXPECT_EQ(Log_Check_Subgroup_Level(LOG_3A, LOG_3A_GROUP_AF, LOG_LEVEL_INFO), 1);
    EXPECT_EQ(Log_Check_Subgroup_Level(LOG_3A, LOG_3A_GROUP_AF, LOG_LEVEL_DBG), 0);
}

TEST_F(Log, ZeroStateBeforeInitPrintsNothing)
{
    // Undoes the fixture's Log_Init to get back to the state before any initialisation.
    Log_Test_Reset();
    EXPECT_EQ(Console_Of([] { LOG_ERR(LOG_APP, "early"); }), "");
    Log_Init();
    EXPECT_NE(Console_Of([] { LOG_ERR(LOG_APP, "after init"); }), "");
}

// With its bit set, a module follows its group's level. With the bit clear, a group at 3 or 4
// still lets WARN through but not the level it would otherwise reach, and a group at 1 lets
// nothing through, not even NULL.
TEST_F(Log, ModuleMaskGatesIspAnd3aModules)
{
    struct Case {
        u32 group;
        u32 groupLevel;  // nibble of that group in levelMask
        // One bit per module. For the 3A cases it is narrowed to 32 bits: 0b010 enables AWB and
        // leaves AEC off.
        u64 moduleMask;
        u32 module, level;
        u8 expected;
    } cases[] = {
        // ISP module 2 (BLC) with its bit clear.
        {LOG_ISP, 3, ~(1ul << 2), 2, LOG_LEVEL_CFG, 0},
        {LOG_ISP, 3, ~(1ul << 2), 2, LOG_LEVEL_WARN, 1},
        {LOG_ISP, 3, ~(1ul << 2), 2, LOG_LEVEL_NULL, 1},
        {LOG_ISP, 1, ~(1ul << 2), 2, LOG_LEVEL_WARN, 0},
        {LOG_ISP, 1, ~(1ul << 2), 2, LOG_LEVEL_ERR, 0},
        {LOG_ISP, 1, ~(1ul << 2), 2, LOG_LEVEL_NULL, 0},
        // Its bit set: it follows the group.
        {LOG_ISP, 3, 1ul << 2, 2, LOG_LEVEL_CFG, 1},
        {LOG_ISP, 3, 1ul << 2, 2, LOG_LEVEL_INFO, 0},
        {LOG_ISP, 7, 1ul << 50, 50, LOG_LEVEL_TRACE, 1},
        {LOG_ISP, 1, 1ul << 2, 2, LOG_LEVEL_ERR, 1},
        // 3A modules by the 3A group and sw3aMask.
        {LOG_3A, 4, 0b010, LOG_3A_GROUP_AWB, LOG_LEVEL_INFO, 1},
        {LOG_3A, 4, 0b010, LOG_3A_GROUP_AEC, LOG_LEVEL_INFO, 0},
        {LOG_3A, 4, 0b010, LOG_3A_GROUP_AEC, LOG_LEVEL_WARN, 1},
        // Out of range and other groups.
        {LOG_ISP, 7, ~0ul, 52, LOG_LEVEL_ERR, 0},
        {LOG_ISP, 7, ~0ul, 0, LOG_LEVEL_NUM, 0},
        {LOG_HAL, 7, ~0ul, 0, LOG_LEVEL_ERR, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "group " << c.group << " at " << c.groupLevel << " module " << c.module
                                        << " level " << c.level);
        // Sets the nibble of the tested group alone, leaving the other groups at 0.
        u64 levelMask = static_cast<u64>(c.groupLevel) << (4 * c.group);
        // The second argument of Log_Set_Level is the ISP module mask and the third the 3A mask.
        // The one not under test is 0, so a mix-up of the two would show.
        if (c.group == LOG_3A) {
            Log_Set_Level(levelMask, 0, static_cast<u32>(c.moduleMask));
        } else {
            Log_Set_Level(levelMask, c.moduleMask, 0);
        }
        // Only ISP and 3A have modules here: HAL gets 0 although its nibble is 7 and the mask is
        // full. Module 52 and level LOG_LEVEL_NUM lie just past the valid ranges.
        EXPECT_EQ(Log_Check_Subgroup_Level(c.group, c.module, c.level), c.expected);
    }
}

TEST_F(Log, LogFileTakesAllGroupsAndConsoleKeepsApp)
{
    std::string said = Console_Of([] { Log_Set_Path("route.log", nullptr, 1); });
    EXPECT_EQ(said, "logs will be saved into route.log, syncInterval 1\n");
    EXPECT_FALSE(File_Exists("route.log")) << "created at the first line, not when configured";
    struct Case {
        u32 group;
        const char *text;
        bool console;
    } cases[] = {{LOG_APP, "app line", true}, {LOG_HAL, "hal line", false}, {LOG_OSIF, "os line", false}};
    // The file's content after the previous case, so that the text behind it is exactly what the
    // current call added.
    std::string expectFile;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string out = Console_Of([&] { LOG_ERR(c.group, "%s", c.text); });
        std::string file = Read_File("route.log");
        // Stops the test if nothing was added, and keeps substr from being called with a start
        // beyond the end, which throws.
        ASSERT_GT(file.size(), expectFile.size());
        std::string added = file.substr(expectFile.size());
        expectFile = file;
        EXPECT_TRUE(std::regex_match(added, kLineRe)) << added;
        EXPECT_NE(added.find(c.text), std::string::npos);
        // The console copy of an APP line must equal the file's text byte for byte, time stamp
        // included. The other groups leave the console empty while a log file is set.
        EXPECT_EQ(out, c.console ? added : "");
    }
    EXPECT_EQ(Split_Lines(Read_File("route.log")).size(), 3u);
}

TEST_F(Log, TraceCallsReachOnlyTheTraceFileWhateverTheFlags)
{
    std::string said = Console_Of([] { Log_Set_Path("t.log", "t.trace", 1); });
    EXPECT_EQ(said, "logs will be saved into t.log, syncInterval 1\ntraces will be saved into t.trace, syncInterval 1\n");
    // Default levels stop at CFG: the TRACE call is not printed, yet the trace file takes it.
    std::string out = Console_Of([] {
        LOG_TRACE(LOG_HAL, "%s", "Enter");
        LOG_ERR(LOG_HAL, "an error");
    });
    // Both calls stay off the console: the error goes to the log file because HAL is not APP, and
    // the trace goes to the trace file.
    EXPECT_EQ(out, "");
    auto trace = Split_Lines(Read_File("t.trace"));
    ASSERT_EQ(trace.size(), 1u);
    std::smatch m;
    // The match results point into the searched string, so it needs a named variable that outlives
    // them; regex_match does not accept a temporary here. The newline removed by Split_Lines is
    // put back for kLineRe.
    std::string line = trace[0] + "\n";
    ASSERT_TRUE(std::regex_match(line, m, kLineRe)) << line;
    EXPECT_EQ(m[10], "ZUL_HAL   ");
    EXPECT_EQ(m[11], "TRACE ");
    EXPECT_EQ(m[15], "Enter");
    auto log = Split_Lines(Read_File("t.log"));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("an error"), std::string::npos);

    // With TRACE enabled the line is also printed in the log file, and still once in the trace file.
    Log_Set_Level(0x7777777777777ul, ~0ul, 7);
    Console_Of([] { LOG_TRACE(LOG_HAL, "%s", "Exit"); });
    EXPECT_EQ(Split_Lines(Read_File("t.trace")).size(), 2u);
    log = Split_Lines(Read_File("t.log"));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[1].find("[TRACE ]"), std::string::npos);
}

TEST_F(Log, TraceWithoutTraceFileFollowsTheFlags)
{
    EXPECT_EQ(Console_Of([] { LOG_TRACE(LOG_HAL, "quiet"); }), "");
    // Without a trace file a TRACE call is an ordinary line, so raising the group nibble to 7 is
    // enough, even with both module masks at 0.
    Log_Set_Level(0x7777777777777ul, 0, 0);
    EXPECT_NE(Console_Of([] { LOG_TRACE(LOG_HAL, "loud"); }), "");
}

TEST_F(Log, SyncIntervalMakesLinesVisibleToASecondReader)
{
    struct Case {
        const char *path;
        u32 interval;
        size_t visible[9];  // lines a second reader sees after each of nine lines
    } cases[] = {
        {"sync3.log", 3, {0, 0, 3, 3, 3, 6, 6, 6, 9}},
        {"sync0.log", 0, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"sync1.log", 1, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        Console_Of([&] { Log_Set_Path(c.path, nullptr, c.interval); });
        for (int i = 0; i < 9; i++) {
            // Logged outside Console_Of on purpose: the capture flushes open streams and would
            // make each line visible whatever the interval.
            LOG_ERR(LOG_HAL, "line %d", i + 1);
            EXPECT_EQ(Split_Lines(Read_File(c.path)).size(), c.visible[i]) << "after line " << i + 1;
        }
        Console_Of([] { Log_Set_Path(nullptr, nullptr, 0); });  // closing syncs the rest
        EXPECT_EQ(Split_Lines(Read_File(c.path)).size(), 9u);
    }
}

TEST_F(Log, LongMessageIsCutAndStillEndsWithNewline)
{
    // Long enough to overflow the line buffer without help from a prefix, since simple mode prints
    // none.
    std::string message(3000, 'm');
    for (u32 simple : {0u, 1u}) {
        SCOPED_TRACE(simple);
        Console_Of([&] { Log_Set_Simple_Mode(simple); });
        std::string out = Console_Of([&] { LOG_ERR(LOG_HAL, "%s", message.c_str()); });
        // The size includes the final newline. The cut takes characters from the end of the
        // message, so the last one before the newline is still an 'm'.
        EXPECT_EQ(out.size(), static_cast<size_t>(LOG_LINE_SIZE - 1));
        EXPECT_EQ(out.back(), '\n');
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
        EXPECT_EQ(out[out.size() - 2], 'm');
    }
    // A prefix that alone overflows the buffer (absurd function name) is cut the same way.
    Console_Of([] { Log_Set_Simple_Mode(0); });
    std::string function(5000, 'f');
    std::string out = Console_Of([&] { Log_Print(LOG_HAL, LOG_LEVEL_ERR, "f.cpp", 1, function.c_str(), "tail"); });
    EXPECT_EQ(out.size(), static_cast<size_t>(LOG_LINE_SIZE - 1));
    EXPECT_EQ(out.back(), '\n');
}

TEST_F(Log, EmptyPathSendsLinesBackToTheConsole)
{
    // An opened log file is closed with its lines in it.
    Console_Of([] { Log_Set_Path("opened.log", nullptr, 0); });
    EXPECT_EQ(Console_Of([] { LOG_ERR(LOG_HAL, "into file"); }), "");
    // An empty path switches the file off, as a null one does in the interval test. Closing writes
    // out the line although the interval is 0.
    Console_Of([] { Log_Set_Path("", nullptr, 0); });
    EXPECT_NE(Console_Of([] { LOG_ERR(LOG_HAL, "to console"); }).find("to console"), std::string::npos);
    auto lines = Split_Lines(Read_File("opened.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("into file"), std::string::npos);

    // A configured file that no line has opened yet is dropped as well.
    Console_Of([] { Log_Set_Path("never.log", "never.trace", 0); });
    Console_Of([] { Log_Set_Path("", "", 0); });
    EXPECT_NE(Console_Of([] { LOG_ERR(LOG_HAL, "console again"); }), "");
    // At the default levels a trace line without a trace file goes nowhere, and it must not bring
    // back the dropped path.
    Console_Of([] { LOG_TRACE(LOG_HAL, "no trace file"); });
    EXPECT_FALSE(File_Exists("never.log"));
    EXPECT_FALSE(File_Exists("never.trace"));
}

TEST_F(Log, PathsAreCopiedFromTheCallersBuffer)
{
    char logPath[64] = "orig.log";
    char tracePath[64] = "orig.trace";
    Console_Of([&] { Log_Set_Path(logPath, tracePath, 1); });
    // The file is opened only at the first line, after this change. Had the logger kept the
    // caller's pointer, it would now create other.log.
    strcpy(logPath, "other.log");  // the application resets its configuration strings
    strcpy(tracePath, "other.trace");
    LOG_ERR(LOG_HAL, "still here");
    LOG_TRACE(LOG_HAL, "traced");
    EXPECT_NE(Read_File("orig.log").find("still here"), std::string::npos);
    EXPECT_NE(Read_File("orig.trace").find("traced"), std::string::npos);
    EXPECT_FALSE(File_Exists("other.log"));
    EXPECT_FALSE(File_Exists("other.trace"));
}

TEST_F(Log, ReconfiguringStartsANewFileAndTruncates)
{
    Console_Of([] { Log_Set_Path("first.log", nullptr, 1); });
    LOG_ERR(LOG_HAL, "one");
    Console_Of([] { Log_Set_Path("second.log", nullptr, 1); });
    LOG_ERR(LOG_HAL, "two");
    // Switching to the second file closes the first without touching its line.
    EXPECT_EQ(Split_Lines(Read_File("first.log")).size(), 1u);
    EXPECT_EQ(Split_Lines(Read_File("second.log")).size(), 1u);
    // Configuring the first file again truncates it at its first line ("wb").
    Console_Of([] { Log_Set_Path("first.log", nullptr, 1); });
    LOG_ERR(LOG_HAL, "three");
    auto lines = Split_Lines(Read_File("first.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("three"), std::string::npos);
}

TEST_F(Log, AnUnopenableFileIsReportedOnceAndItsLinesGoToTheConsole)
{
    // A directory cannot be opened for writing, which gives a second kind of failure beside the
    // missing parent directory. Neither case depends on file permissions.
    std::filesystem::create_directories("a-dir.log");
    for (const char *path : {"missing-dir/x.log", "a-dir.log"}) {
        SCOPED_TRACE(path);
        Console_Of([path] { Log_Set_Path(path, nullptr, 1); });
        std::string out = Console_Of([] {
            LOG_ERR(LOG_HAL, "kept");
            LOG_ERR(LOG_HAL, "kept again");
        });
        EXPECT_EQ(Count_Of(out, std::string("failed to open ") + path), 1u) << out;
        EXPECT_EQ(Count_Of(out, "its lines go to the console"), 1u) << out;
        auto lines = Split_Lines(out);
        // The report takes the first two lines and the two messages follow in order. The second
        // message causes no new report, and neither message is lost.
        ASSERT_EQ(lines.size(), 4u) << out;
        EXPECT_NE(lines[2].find("kept"), std::string::npos);
        EXPECT_NE(lines[3].find("kept again"), std::string::npos);
    }
}

TEST_F(Log, DeinitClosesFilesAndRestoresDefaults)
{
    Console_Of([] { Log_Set_Path("deinit.log", "deinit.trace", 0); });
    // With all nibbles at 0 only NULL messages pass, hence the level of the next call. The trace
    // file takes its line regardless.
    Log_Set_Level(0, 0, 0);
    LOG(LOG_HAL, LOG_LEVEL_NULL, "kept");
    LOG_TRACE(LOG_HAL, "traced");
    EXPECT_EQ(Read_File("deinit.log"), "") << "interval 0: still in the stream buffer";
    Log_Deinit();
    EXPECT_NE(Read_File("deinit.log").find("kept"), std::string::npos);
    EXPECT_NE(Read_File("deinit.trace").find("traced"), std::string::npos);
    // A CFG line on the console proves two things at once: the levels of 0 are gone, and output no
    // longer goes to the closed file.
    EXPECT_NE(Console_Of([] { LOG_CFG(LOG_HAL, "default levels again"); }), "");
}

TEST_F(Log, SyncCacheFlushesOpenFiles)
{
    Console_Of([] { Log_Set_Path("cache.log", nullptr, 0); });
    // Not wrapped in Console_Of, whose flush would empty the buffer before the check below.
    LOG_ERR(LOG_HAL, "buffered");
    EXPECT_EQ(Read_File("cache.log"), "");
    Log_Sync_Cache();
    EXPECT_NE(Read_File("cache.log").find("buffered"), std::string::npos);
}

TEST_F(Log, AbsentArgumentsAndUnknownGroupsPrintNothing)
{
    // Everything is enabled, so an empty output can only come from the argument checks. The group
    // and level used below are each one past the last valid value.
    Log_Set_Level(0x7777777777777ul, ~0ul, 7);
    std::string out = Console_Of([] {
        Log_Print(LOG_HAL, LOG_LEVEL_ERR, nullptr, 1, "fn", "x");
        Log_Print(LOG_HAL, LOG_LEVEL_ERR, "f.cpp", 1, nullptr, "x");
        Log_Print(LOG_HAL, LOG_LEVEL_ERR, "f.cpp", 1, "fn", nullptr);
        Log_Print(LOG_GROUP_NUM, LOG_LEVEL_ERR, "f.cpp", 1, "fn", "x");
        Log_Print(LOG_HAL, LOG_LEVEL_NUM, "f.cpp", 1, "fn", "x");
    });
    EXPECT_EQ(out, "");
}

TEST_F(Log, ConcurrentCallersEachWriteOneWholeLine)
{
    // Interval 0 leaves the lines in one shared stream buffer while the threads write.
    Console_Of([] { Log_Set_Path("threads.log", nullptr, 0); });
    constexpr int kThreads = 8, kLines = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; i++) LOG_ERR(LOG_HAL, "thread %d line %d end", t, i);
        });
    }
    for (auto &th : threads) th.join();
    // Needed before reading: the test opens the file separately and would miss lines still in the
    // buffer.
    Log_Sync_Cache();
    auto lines = Split_Lines(Read_File("threads.log"));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    // The 8000 lines must also give 8000 different pairs of thread and line number, so a line
    // written twice cannot hide a lost one. kLineRe rejects lines that were mixed together.
    std::set<std::pair<int, int>> seen;
    const std::regex msgRe(R"(: thread (\d+) line (\d+) end$)");
    for (const auto &l : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l + "\n", kLineRe)) << l;
        ASSERT_TRUE(std::regex_search(l, m, msgRe)) << l;
        seen.insert({std::stoi(m[1]), std::stoi(m[2])});
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}
