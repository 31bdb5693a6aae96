// tunegen as a program: outputs and messages per set, the defaults, failures of one set that leave
// the other converted, outputs that cannot be opened, and the fixed point of its own JSON.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "params_damage.h"
#include "params_json.h"
#include "params_pattern.h"
#include "test_paths.h"

extern char **environ;

namespace {

namespace fs = std::filesystem;

const std::string kDefaultTuning = std::string(TUNEGEN_DEFAULT_DIR) + "/327_nor.tun";
const std::string kDefaultCalibration = std::string(TUNEGEN_DEFAULT_DIR) + "/327.cal";

struct run_t {
    int status = -1;  // exit status, -1 when it did not exit normally
    std::string out;
};

// Runs tunegen with the arguments in a folder of the test's working directory, emptied first
// unless the caller prepared it (the cases share one working directory).
run_t Run_Tunegen(const std::string &dir, const std::vector<std::string> &args, bool fresh = true)
{
    if (fresh) fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string outPath = dir + ".stdout";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(TUNEGEN_PATH));
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    run_t run;
    int rc = posix_spawn(&pid, TUNEGEN_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << TUNEGEN_PATH;
        return run;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = Params_Read_Text_File(outPath);
    return run;
}

std::string Set_Lines(const std::string &path, const char *sizeLine, const char *header, const char *json,
                      const char *name)
{
    return "Parse json " + path + " success! \n" + "Parse " + path + " success \n" + sizeLine + "save " + header +
           " successs \n" + "save " + json + " successs \n" + "Parse " + name + " params success, json saved to " +
           json + " \n";
}

const char *const kTuneSizes = "tune_params_t 82492, tune_sw3a_params_t 21824, tune_isp_params_t 60612 \n";
const char *const kCalSizes = "calibration_params_t 271036 \n";

std::string Tuning_Lines(const std::string &path)
{
    return Set_Lines(path, kTuneSizes, "tune_header.h", "tuning.json", "tuning");
}
std::string Calibration_Lines(const std::string &path)
{
    return Set_Lines(path, kCalSizes, "calibration_header.h", "calibration.json", "calibration");
}

bool Exists(const std::string &path) { return fs::exists(path); }

fs::file_time_type Modified(const std::string &path) { return fs::last_write_time(path); }

TEST(Tunegen, WithoutArgumentsConvertsTheDefaultPairIntoFourFilesInOrder)
{
    run_t run = Run_Tunegen("run", {});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, Tuning_Lines(kDefaultTuning) + Calibration_Lines(kDefaultCalibration));
    const char *const files[] = {"run/tune_header.h", "run/tuning.json", "run/calibration_header.h",
                                 "run/calibration.json"};
    for (const char *f : files) ASSERT_TRUE(Exists(f)) << f;
    for (size_t i = 1; i < std::size(files); i++) EXPECT_LE(Modified(files[i - 1]), Modified(files[i])) << files[i];

    // Each header opens with the banner and its own guard and closes the guard.
    std::string tune = Params_Read_Text_File("run/tune_header.h");
    std::string cal = Params_Read_Text_File("run/calibration_header.h");
    EXPECT_EQ(tune.rfind("/*\n", 0), 0u);
    EXPECT_NE(tune.find("#ifndef __TUNE_HEADER_H__\n#define __TUNE_HEADER_H__\n"), std::string::npos);
    EXPECT_NE(cal.find("#ifndef __CALIBRATION_HEADER_H__\n#define __CALIBRATION_HEADER_H__\n"), std::string::npos);
    for (const std::string *h : {&tune, &cal}) {
        ASSERT_GE(h->size(), 7u);
        EXPECT_EQ(h->substr(h->size() - 7), "#endif\n");
    }
    // The size lines went to standard output only.
    EXPECT_EQ(tune.find("tune_params_t"), std::string::npos);
    EXPECT_EQ(cal.find("calibration_params_t"), std::string::npos);
}

TEST(Tunegen, TuningFileAloneUsesTheDefaultCalibrationAndFurtherArgumentsAreIgnored)
{
    const std::string tuning = std::string(TUNEGEN_DEFAULT_DIR) + "/327_nor.tun";
    for (const auto &args : {std::vector<std::string>{tuning}, std::vector<std::string>{tuning, kDefaultCalibration, "extra", "-h"}}) {
        SCOPED_TRACE(args.size());
        run_t run = Run_Tunegen("run" + std::to_string(args.size()), args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, Tuning_Lines(tuning) + Calibration_Lines(kDefaultCalibration));
    }
}

void Expect_Only_Calibration_Outputs(const std::string &dir)
{
    EXPECT_FALSE(Exists(dir + "/tune_header.h"));
    EXPECT_FALSE(Exists(dir + "/tuning.json"));
    EXPECT_TRUE(Exists(dir + "/calibration_header.h"));
    EXPECT_TRUE(Exists(dir + "/calibration.json"));
}

TEST(Tunegen, MissingTuningFileLeavesOnlyTheCalibrationOutputs)
{
    run_t run = Run_Tunegen("run", {"missing.tun"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "WARN: No available json missing.tun to load \nParse missing.tun failed \n" +
                           Calibration_Lines(kDefaultCalibration));
    Expect_Only_Calibration_Outputs("run");
}

TEST(Tunegen, TuningFileThatIsNotJsonLeavesOnlyTheCalibrationOutputs)
{
    ASSERT_TRUE(Params_Write_Text_File("bad.tun", "not json at all"));
    const std::string path = fs::absolute("bad.tun").string();
    run_t run = Run_Tunegen("run", {path});
    EXPECT_EQ(run.status, 1);
    // The parser's error context (right-aligned in 300 places), then the failed lines.
    const std::string failed = " \nERROR: Parse json " + path + " failed! \nParse " + path + " failed \n";
    ASSERT_EQ(run.out.rfind("Error before: ", 0), 0u) << run.out;
    size_t at = run.out.find(failed);
    ASSERT_NE(at, std::string::npos) << run.out;
    EXPECT_NE(run.out.substr(0, at).find("not json at all"), std::string::npos);
    EXPECT_EQ(run.out.substr(at + failed.size()), Calibration_Lines(kDefaultCalibration));
    Expect_Only_Calibration_Outputs("run");
}

TEST(Tunegen, OutputsThatCannotBeOpenedSendTheHeaderToStdoutAndReportTheWriteFailure)
{
    // Directories in place of the tuning outputs (the tests may run as root, so permissions would
    // not stop the writes).
    fs::remove_all("run");
    fs::create_directories("run/tune_header.h");
    fs::create_directories("run/tuning.json");
    run_t run = Run_Tunegen("run", {}, false);
    EXPECT_EQ(run.status, 1);
    const std::string before = "Parse json " + kDefaultTuning + " success! \nParse " + kDefaultTuning +
                               " success \n";
    ASSERT_EQ(run.out.rfind(before, 0), 0u) << run.out.substr(0, 400);
    // The header text follows on standard output (the size line after the guard), with no "save" line.
    size_t guard = run.out.find("#ifndef __TUNE_HEADER_H__\n#define __TUNE_HEADER_H__\n");
    const std::string failures = "#endif\nWrite tune_header.h failed \nWrite tuning.json failed \n";
    size_t endif = run.out.find(failures);
    ASSERT_NE(guard, std::string::npos);
    ASSERT_NE(endif, std::string::npos);
    EXPECT_LT(guard, endif);
    EXPECT_EQ(run.out.compare(before.size(), 3, "/*\n"), 0);
    EXPECT_EQ(run.out.find(kTuneSizes), guard + strlen("#ifndef __TUNE_HEADER_H__\n#define __TUNE_HEADER_H__\n"));
    EXPECT_EQ(run.out.find("save tune_header.h"), std::string::npos);
    EXPECT_EQ(run.out.find("save tuning.json"), std::string::npos);
    EXPECT_EQ(run.out.substr(endif + failures.size()), Calibration_Lines(kDefaultCalibration));
}

TEST(Tunegen, OutputsOnAFullDiskAreReportedAsWriteFailures)
{
    if (!Exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this host";
    // Each output in turn is a link to /dev/full: it opens, and every write fails.
    for (const char *file : {"tune_header.h", "tuning.json", "calibration_header.h", "calibration.json"}) {
        SCOPED_TRACE(file);
        fs::remove_all("full");
        fs::create_directories("full");
        fs::create_symlink("/dev/full", std::string("full/") + file);
        run_t run = Run_Tunegen("full", {}, false);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.out.find(std::string("Write ") + file + " failed \n"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find(std::string("save ") + file), std::string::npos);
        EXPECT_EQ(run.out.find("params failed"), std::string::npos) << "a write failure reported as a parse failure";
    }
}

TEST(Tunegen, OutputsInAFolderThatCannotBeWrittenAreReported)
{
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
    fs::remove_all("ro");
    fs::create_directories("ro");
    fs::permissions("ro", fs::perms::owner_read | fs::perms::owner_exec);
    run_t run = Run_Tunegen("ro", {}, false);
    fs::permissions("ro", fs::perms::owner_all);
    EXPECT_EQ(run.status, 1);
    for (const char *file : {"tune_header.h", "tuning.json", "calibration_header.h", "calibration.json"})
        EXPECT_NE(run.out.find(std::string("Write ") + file + " failed \n"), std::string::npos) << file;
}

// Damaged inputs of each kind, each a shipped file with one damage: refused with a line naming the
// key, nothing written for that set, status 1. A run takes a damaged tuning and a damaged
// calibration file together (or a shipped one where a kind has no case left), so the messages of
// each are looked for in its own part of the output.
TEST(Tunegen, DamagedInputsAreRefusedNamingTheKeyAndWriteNothing)
{
    std::vector<const params_damage_t *> byKind[2];
    for (const params_damage_t &d : Params_Damage_Cases()) byKind[d.kind].push_back(&d);
    const char *const shippedModel = "imx415";
    const char *const shippedFile[2] = {"imx415_nor.tun", "imx415.cal"};
    const std::string inputs[2] = {fs::absolute("input.tun").string(), fs::absolute("input.cal").string()};
    const size_t runs = std::max(byKind[0].size(), byKind[1].size());
    for (size_t i = 0; i < runs; i++) {
        const params_damage_t *damaged[2] = {i < byKind[0].size() ? byKind[0][i] : nullptr,
                                             i < byKind[1].size() ? byKind[1][i] : nullptr};
        SCOPED_TRACE(std::string(damaged[0] != nullptr ? damaged[0]->name : "-") + " / " +
                     (damaged[1] != nullptr ? damaged[1]->name : "-"));
        for (u32 k = 0; k < 2; k++) {
            const params_damage_t *d = damaged[k];
            const std::string shipped =
                Params_Shipped_Text(LUMACAM_TUNING_DIR, d != nullptr ? d->model : shippedModel, d != nullptr ? d->file : shippedFile[k]);
            ASSERT_FALSE(shipped.empty());
            ASSERT_TRUE(Params_Write_Text_File(inputs[k], d != nullptr ? d->damage(shipped) : shipped));
        }
        run_t run = Run_Tunegen("damaged", {inputs[0], inputs[1]});
        EXPECT_EQ(run.status, 1);
        // The tuning set's lines end with its verdict (or its JSON saved); the calibration's follow.
        const std::string tuningEnd =
            damaged[0] != nullptr ? "Parse " + inputs[0] + " failed \n" : "json saved to tuning.json \n";
        const size_t split = run.out.find(tuningEnd);
        ASSERT_NE(split, std::string::npos) << run.out.substr(0, 3000);
        const std::string part[2] = {run.out.substr(0, split + tuningEnd.size()), run.out.substr(split + tuningEnd.size())};
        const char *const outputs[2][2] = {{"damaged/tune_header.h", "damaged/tuning.json"},
                                           {"damaged/calibration_header.h", "damaged/calibration.json"}};
        for (u32 k = 0; k < 2; k++) {
            const params_damage_t *d = damaged[k];
            if (d != nullptr) {
                EXPECT_NE(part[k].find(d->says), std::string::npos) << d->name << ":\n" << part[k].substr(0, 3000);
                EXPECT_NE(part[k].find("Parse " + inputs[k] + " failed \n"), std::string::npos) << part[k].substr(0, 3000);
            } else {
                EXPECT_NE(part[k].find("Parse " + inputs[k] + " success \n"), std::string::npos) << part[k].substr(0, 3000);
            }
            for (const char *f : outputs[k]) EXPECT_EQ(Exists(f), d == nullptr) << f;
        }
    }
}

// Runs tunegen on a pair, then on its own JSON outputs: both JSON files come back byte for byte and
// the headers are those of the first run.
void Expect_Fixed_Point(const std::string &name, const std::string &tuning, const std::string &calibration)
{
    SCOPED_TRACE(name);
    const std::string first = name + "_1", second = name + "_2";
    run_t a = Run_Tunegen(first, {tuning, calibration});
    ASSERT_EQ(a.out, Tuning_Lines(tuning) + Calibration_Lines(calibration));
    const std::string tuningJson = fs::absolute(first + "/tuning.json").string();
    const std::string calJson = fs::absolute(first + "/calibration.json").string();
    run_t b = Run_Tunegen(second, {tuningJson, calJson});
    ASSERT_EQ(b.out, Tuning_Lines(tuningJson) + Calibration_Lines(calJson));
    for (const char *f : {"/tuning.json", "/calibration.json", "/tune_header.h", "/calibration_header.h"}) {
        std::string x = Params_Read_Text_File(first + f), y = Params_Read_Text_File(second + f);
        EXPECT_FALSE(x.empty()) << f;
        EXPECT_TRUE(x == y) << f << " differs between the runs";
    }
}

TEST(Tunegen, ItsOwnJsonIsAFixedPoint)
{
    Expect_Fixed_Point("defaults", kDefaultTuning, kDefaultCalibration);
    // A patterned pair: every table at some validSize, words of both signs.
    auto tune = std::make_unique<tune_params_t>();
    auto cal = std::make_unique<calibration_params_t>();
    Params_Pattern_Fill(PARAMS_KIND_TUNING, tune.get(), 3);
    Params_Pattern_Fill(PARAMS_KIND_CALIBRATION, cal.get(), 5);
    ASSERT_TRUE(Params_Write_Text_File("p.tun", Params_Pattern_Json(PARAMS_KIND_TUNING, tune.get())));
    ASSERT_TRUE(Params_Write_Text_File("p.cal", Params_Pattern_Json(PARAMS_KIND_CALIBRATION, cal.get())));
    Expect_Fixed_Point("pattern", fs::absolute("p.tun").string(), fs::absolute("p.cal").string());
}

}  // namespace
