// The demo a new user runs first: examples/cmds/demo.txt on the default board shows the chart on
// the display (a 1920 x 1080 PNG snapshot), prints no ERROR line, and scripts/demo-summary.sh
// reports what the run did, refusing a run that failed.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "lumacam_e2e.h"
#include "test_build.h"
#include "test_png.h"
#include "test_text.h"
#include "test_paths.h"

namespace {

namespace fs = std::filesystem;

const std::string k_source = LUMACAM_SOURCE_DIR;

struct script_result {
    int status = -1;
    std::string out;
};

// scripts/demo-summary.sh over a root, console file, command file and exit status.
script_result Summary(const fs::path &dir, const fs::path &root, const fs::path &console, const fs::path &cmds,
                      const std::string &status)
{
    const fs::path text = dir / "summary.txt";
    const std::string cmd = "cd '" + dir.string() + "' && bash '" + k_source + "/scripts/demo-summary.sh' '" +
                            root.string() + "' '" + console.string() + "' '" + cmds.string() + "' '" + status +
                            "' >'" + text.string() + "' 2>&1";
    const int raw = std::system(cmd.c_str());
    script_result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = Read_File(text.string());
    return r;
}

void Write_File(const fs::path &path, const std::string &text)
{
    fs::create_directories(path.parent_path());
    std::ofstream f(path, std::ios::binary);
    f << text;
}

TEST(Demo, ShowsTheChartWithoutErrorsAndItsSummarySaysWhatHappened)
{
    const std::string cmds = Read_File(k_source + "/examples/cmds/demo.txt");
    ASSERT_FALSE(cmds.empty());
    run_result r = Run_Lumacam_In_Test("demo", {.commands = cmds, .timeout = std::chrono::seconds(120)});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
    const std::string log = Read_File((r.root / "mnt" / "lumacam.log").string());
    EXPECT_NE(log.find("FRAME_NUM="), std::string::npos) << "the command file's log line sends the log here";
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;

    // The snapshot: the full display size, and the chart, not one flat colour.
    const png_rgb png = Read_Png_Rgb(r.root / "display" / "last.png");
    ASSERT_TRUE(png.error.empty()) << png.error;
    EXPECT_EQ(png.width, 1920u);
    EXPECT_EQ(png.height, 1080u);
    ASSERT_EQ(png.rgb.size(), size_t{1920} * 1080 * 3);
    u32 darkest = 255 * 3, brightest = 0;
    std::vector<u32> luma;
    for (size_t i = 0; i < png.rgb.size(); i += 3) {
        const u32 sum = png.rgb[i] + png.rgb[i + 1] + png.rgb[i + 2];
        darkest = std::min(darkest, sum);
        brightest = std::max(brightest, sum);
        luma.push_back(sum);
    }
    EXPECT_GT(brightest - darkest, 300u) << "a flat snapshot";
    std::sort(luma.begin(), luma.end());
    luma.erase(std::unique(luma.begin(), luma.end()), luma.end());
    EXPECT_GT(luma.size(), 10u) << "the chart's patches differ";

    // The summary of that very run.
    const script_result s = Summary(r.dir, r.root, r.dir / "stdout.txt", r.dir / "cmds.txt", "0");
    EXPECT_EQ(s.status, 0) << s.out;
    EXPECT_NE(s.out.find("firmware errors: none"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("display snapshot: simroot/display/last.png"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("Camera[0], Stream[0] 1920 x 1080: frames up to "), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("dumps ("), std::string::npos) << s.out;
    // The AE's exposure table from the built-in tuning, and the exposure it moved from the
    // sensor's start exposure (100 lines) to the chart's.
    unsigned entries = 0, firstLines = 0, lastLines = 0;
    const size_t table = s.out.find("exposure table: ");
    ASSERT_NE(table, std::string::npos) << s.out;
    EXPECT_EQ(sscanf(s.out.c_str() + table, "exposure table: %u entries", &entries), 1);
    EXPECT_GT(entries, 100u);
    const size_t applied = s.out.find("exposure applied: frame ");
    ASSERT_NE(applied, std::string::npos) << s.out;
    EXPECT_EQ(sscanf(s.out.c_str() + applied, "exposure applied: frame %*u: %u lines, sensor gain %*u, ISP gain %*u -> frame %*u: %u lines",
                     &firstLines, &lastLines),
              2);
    EXPECT_EQ(firstLines, 100u);
    EXPECT_NE(lastLines, firstLines);
    EXPECT_NE(s.out.find("ffplay -f rawvideo -pixel_format nv12 -video_size 1920x1080 simroot/mnt/nv12_1920_1080_id_0_"),
              std::string::npos)
        << s.out;
    // The rate the summary prints (a 30 fps demo) is the board's as much as the firmware's: a loaded
    // host slows the board's frames too. What the firmware answers for is delivering the frames
    // the board produced: the frame-rate lines' mean (the start-up second left out, as the summary
    // does) within 10 % of the board's own rate over the same frames.
    ASSERT_NE(r.journal, nullptr);
    std::map<u32, double> sofMs;  // camera 0's frames: the board's first event of each
    for (const journal_event &e : Journal_Events(r.journal.get())) {
        if (e.camera != 0) continue;
        auto [it, fresh] = sofMs.emplace(e.frame, e.ms);
        if (!fresh) it->second = std::min(it->second, e.ms);
    }
    std::vector<std::pair<u32, double>> lines;  // frame, FPS
    const std::string head = "ShowFps: Camera[0], Stream[0], Frame[";
    for (size_t at = r.out.find(head); at != std::string::npos; at = r.out.find(head, at + 1)) {
        const size_t fps = r.out.find("FPS: ", at);
        if (fps == std::string::npos) break;
        lines.emplace_back(static_cast<u32>(std::strtoul(r.out.c_str() + at + head.size(), nullptr, 10)),
                           std::strtod(r.out.c_str() + fps + 5, nullptr));
    }
    ASSERT_GE(lines.size(), 3u) << r.out;
    const u32 from = lines[0].first, to = lines.back().first;
    ASSERT_TRUE(sofMs.count(from) != 0 && sofMs.count(to) != 0) << "frames " << from << " to " << to;
    ASSERT_GT(sofMs[to], sofMs[from]);
    const double boardFps = (to - from) * 1000.0 / (sofMs[to] - sofMs[from]);
    double mean = 0;
    for (size_t i = 1; i < lines.size(); ++i) mean += lines[i].second;
    mean /= static_cast<double>(lines.size() - 1);
    EXPECT_NEAR(mean, boardFps, 0.1 * boardFps) << "delivered against produced, frames " << from << " to " << to;
    RecordProperty("boardFps", std::to_string(boardFps));
    RecordProperty("deliveredFps", std::to_string(mean));
    if (k_realTimeBuild) {
        EXPECT_NE(s.out.find("dumps (3) in simroot/mnt"), std::string::npos) << s.out;
        EXPECT_NE(s.out.find("auto exposure: stable since frame "), std::string::npos) << s.out;
    }
}

// Made-up runs: each fault the summary must name, and its exit status.
TEST(DemoSummary, NamesWhatWentWrongAndRefusesAFailedRun)
{
    const fs::path dir = fs::current_path() / "summary";
    const std::string fps = "ShowFps: Camera[0], Stream[0], Frame[%], Fmt[0], W x H [1920 x 1080] ------ FPS: ";
    auto rate = [&](int frame, const char *value) {
        std::string line = fps;
        line.replace(line.find('%'), 1, std::to_string(frame));
        return line + value + "\n";
    };
    const std::string steady = rate(2, "12.00") + rate(32, "30.10") + rate(62, "29.90") + rate(92, "30.00");
    const std::string settled = "x FRAME_NUM=3, AE_STABLE=0\nx FRAME_NUM=4, AE_STABLE=1\nx FRAME_NUM=90, AE_STABLE=1\n";
    struct summary_case {
        const char *what;
        std::string console, log, status;
        int exitStatus;
        std::vector<std::string> said;
    } cases[] = {
        {"a good run", steady, settled, "0", 0,
         {"firmware errors: none", "mean 30.0 FPS over 3 s (within 10 % of 30)", "stable since frame 4 (last reported frame 90)"}},
        {"an ERROR line in the log", steady,
         settled + "2026_12_13 01:02:03.000004  1  1 <ZUL_ISP   > [ERROR ] blc.cpp Set(1): bad table\n", "0", 1,
         {"firmware errors: 1 ERROR lines", "[ERROR ] blc.cpp Set(1): bad table"}},
        {"an ERROR the firmware printed itself", steady + "ERROR: Parse json x.tun failed! \n", settled, "0", 1,
         {"ERROR: Parse json x.tun failed!"}},
        {"lumacam failed", steady, settled, "3", 1, {"lumacam exit status: 3"}},
        {"no frames", "", settled, "0", 1, {"streams: no frame rate lines"}},
        {"a slow stream", rate(2, "12.00") + rate(22, "20.00") + rate(42, "21.00"), settled, "0", 0,
         {"mean 20.5 FPS over 2 s (NOT within 10 % of 30)"}},
        {"exposure still moving", steady, "x FRAME_NUM=3, AE_STABLE=1\nx FRAME_NUM=4, AE_STABLE=0\n", "0", 0,
         {"auto exposure: NOT stable at the last reported frame 4"}},
        {"the board refused an access", steady + "lumacam-sim: isp: register 0x83C00100 written outside its bank\n",
         settled, "0", 0, {"the simulated board reported", "register 0x83C00100 written outside its bank"}},
    };
    Write_File(dir / "cmds.txt", "set:camid=0,fps=30,pWidth=1920,pHeight=1080\nstart\nsleep:time=3\nstop\nexit\n");
    for (const summary_case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir / "root");
        Write_File(dir / "console.txt", c.console);
        Write_File(dir / "root" / "mnt" / "lumacam.log", c.log);
        const script_result s = Summary(dir, dir / "root", dir / "console.txt", dir / "cmds.txt", c.status);
        EXPECT_EQ(s.status, c.exitStatus) << s.out;
        for (const std::string &said : c.said) EXPECT_NE(s.out.find(said), std::string::npos) << said << "\n" << s.out;
    }
    // Arguments it cannot use are refused with their name.
    const script_result bad = Summary(dir, dir / "missing", dir / "console.txt", dir / "cmds.txt", "0");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.out.find("no simulation root"), std::string::npos) << bad.out;
    const script_result word = Summary(dir, dir / "root", dir / "console.txt", dir / "cmds.txt", "zero");
    EXPECT_EQ(word.status, 2);
    EXPECT_NE(word.out.find("exit status 'zero' is not a number"), std::string::npos) << word.out;
}

}  // namespace
