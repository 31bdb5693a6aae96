// The build step that turns a sensor's JSON into a built-in table's header: a malformed table file
// fails the step with a message naming it; a good one gives the header tunegen printed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "params_pattern.h"
#include "test_paths.h"

// POSIX leaves this declaration to the program; Run_Gen_Step passes it on so that the step runs
// with the test's own environment.
extern char **environ;

namespace {

namespace fs = std::filesystem;

// A status of -1 means there is no exit code: the step did not start, or it ended by a signal.
struct step_t {
    int status = -1;
    std::string output;  // standard output and error of the step
};

// Runs the CMake script in a child process and waits for it. The log and the work folder take
// their names from output, so "good_tuning.h" gives "good_tuning.h.log" and "good_tuning.h.work";
// runs that must not share a work folder need different output names.
step_t Run_Gen_Step(const std::string &tuning, const std::string &calibration, const char *kind,
                    const std::string &output)
{
    // CMake takes the -D definitions into account only when they come before -P.
    const std::vector<std::string> args = {
        LUMACAM_CMAKE,
        std::string("-DTUNEGEN=") + TUNEGEN_PATH,
        "-DTUNING_FILE=" + tuning,
        "-DCALIBRATION_FILE=" + calibration,
        std::string("-DKIND=") + kind,
        "-DWORK_DIR=" + fs::absolute(output + ".work").string(),
        "-DOUTPUT=" + fs::absolute(output).string(),
        "-P",
        GEN_TABLE_SCRIPT,
    };
    // These pointers refer to the strings in args, which must stay alive and unchanged until the
    // spawn; the list has to end with a null pointer.
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const std::string log = output + ".log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the order they are added: stdout goes to the log first, then stderr is
    // made a copy of it. The other way round, stderr would keep the test's own stdout and CMake's
    // error messages would miss the log.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    step_t step;
    // posix_spawn returns the error number itself and does not search PATH.
    int rc = posix_spawn(&pid, LUMACAM_CMAKE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << LUMACAM_CMAKE;
        return step;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) step.status = WEXITSTATUS(status);
    // The log is read only after the wait, when the child has finished writing.
    step.output = Params_Read_Text_File(log);
    return step;
}

const std::string kTuning = std::string(LUMACAM_TUNING_DIR) + "/imx415/imx415_dol2.tun";
const std::string kCalibration = std::string(LUMACAM_TUNING_DIR) + "/imx415/imx415.cal";

TEST(GenTable, GoodPairGivesTheHeaderOfTheWantedSet)
{
    for (const char *kind : {"tuning", "calibration"}) {
        SCOPED_TRACE(kind);
        const std::string out = std::string("good_") + kind + ".h";
        step_t step = Run_Gen_Step(kTuning, kCalibration, kind, out);
        ASSERT_EQ(step.status, 0) << step.output;
        std::string header = Params_Read_Text_File(out);
        // The include guard tells the two sets apart, so a header of the wrong kind fails here.
        const char *guard = std::string(kind) == "tuning" ? "#ifndef __TUNE_HEADER_H__\n" : "#ifndef __CALIBRATION_HEADER_H__\n";
        EXPECT_NE(header.find(guard), std::string::npos);
        EXPECT_EQ(header, Params_Read_Text_File(out + ".work/" + (std::string(kind) == "tuning" ? "tune_header.h" : "calibration_header.h")));
    }
}

TEST(GenTable, MalformedTableJsonFailsTheStepNamingTheFile)
{
    const std::string badTuning = fs::absolute("broken_nor.tun").string();
    const std::string badCalibration = fs::absolute("broken.cal").string();
    // One file is cut off in the middle of an array, the other is valid JSON without any content;
    // the third case below names a file that is never written.
    ASSERT_TRUE(Params_Write_Text_File(badTuning, "{\"tuneVersion\": [1, 2,"));
    ASSERT_TRUE(Params_Write_Text_File(badCalibration, "{}"));
    struct case_t {
        std::string tuning, calibration;
        const char *kind;
        std::string named;
    } cases[] = {
        {badTuning, kCalibration, "tuning", badTuning},
        {kTuning, badCalibration, "calibration", badCalibration},
        {fs::absolute("absent.tun").string(), kCalibration, "tuning", fs::absolute("absent.tun").string()},
    };
    int n = 0;
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.named);
        const std::string out = "bad" + std::to_string(n++) + ".h";
        step_t step = Run_Gen_Step(c.tuning, c.calibration, c.kind, out);
        EXPECT_NE(step.status, 0);
        // (CMake wraps the message; the path itself stays whole.)
        EXPECT_NE(step.output.find("could not convert"), std::string::npos) << step.output;
        // The other file of each pair is good, so the message has to blame exactly this path.
        EXPECT_NE(step.output.find(c.named + " (no "), std::string::npos) << step.output;
        EXPECT_FALSE(fs::exists(out));
    }
    // The other set of a pair is not held back by a malformed file beside it.
    step_t other = Run_Gen_Step(kTuning, badCalibration, "tuning", "other.h");
    EXPECT_EQ(other.status, 0) << other.output;
    EXPECT_TRUE(fs::exists("other.h"));
}

TEST(GenTable, HeaderLeftFromAnEarlierRunNeverPassesForANewOne)
{
    // This run has to succeed first, so that its header lies in stale.h.work when the second run,
    // with the same output name, meets a tuning file that is an array instead of an object.
    ASSERT_EQ(Run_Gen_Step(kTuning, kCalibration, "tuning", "stale.h").status, 0);
    ASSERT_TRUE(Params_Write_Text_File("now_bad.tun", "[]"));
    step_t step = Run_Gen_Step(fs::absolute("now_bad.tun").string(), kCalibration, "tuning", "stale.h");
    EXPECT_NE(step.status, 0);
    EXPECT_FALSE(fs::exists("stale.h.work/tune_header.h"));
}

}  // namespace
