// The SW3A node in lumacam's stream on the default board (imx415): with AE off the exposure the
// sensor model has in effect stays at the start exposure frame after frame while every frame
// record completes with the SW3A done, and each restart starts the sensor at the exposure the
// node backed up. The backup and the start exposure cross the node's gain units (x4 in, /4 out),
// so a missing or doubled conversion moves the held gain.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "lumacam_e2e.h"
#include "sensor_driver.h"
#include "test_build.h"

namespace {

struct exposure {
    u32 lines = 0;
    u32 gain = 0;
    bool operator==(const exposure &o) const { return lines == o.lines && gain == o.gain; }
};

std::ostream &operator<<(std::ostream &os, const exposure &e) { return os << e.lines << " lines x " << e.gain; }

// Per camera run (the engine numbers each run's frames from 1) the exposure the sensor model had
// in effect at each frame of camera 0.
std::vector<std::vector<exposure>> Sensor_Runs(const cJSON *journal)
{
    std::vector<std::vector<exposure>> runs;
    for (const journal_exposure &e : Journal_Exposures(journal)) {
        if (e.camera != 0) continue;
        if (e.frame == 1 || runs.empty()) runs.emplace_back();
        runs.back().push_back({e.lines, e.gain});
    }
    return runs;
}

// What one camera run of the program's output says: the start exposure the SW3A node restored
// (sensor unit), the exposure it backed up at the stop (3A unit), the requests the pipeline took
// and the frame records that completed with the SW3A done, in order.
struct node_run {
    exposure start;
    exposure backup;
    bool backedUp = false;
    u32 requests = 0;
    std::vector<u32> sw3aDone;
};

std::vector<node_run> Node_Runs(const std::string &out)
{
    std::vector<node_run> runs;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        size_t at;
        unsigned l, g, n;
        if ((at = line.find("Init Sensor Mode (0) ExpLine(")) != std::string::npos &&
            sscanf(line.c_str() + at, "Init Sensor Mode (0) ExpLine(%u, %*u, %*u, %*u), sensorGain(%u", &l, &g) == 2) {
            runs.emplace_back();
            runs.back().start = {l, g};
        } else if (runs.empty()) {
            continue;
        } else if ((at = line.find("Backup Sensor Mode (0) ExpLine(")) != std::string::npos &&
                   sscanf(line.c_str() + at, "Backup Sensor Mode (0) ExpLine(%u, %*u, %*u, %*u), sensorGain(%u", &l,
                          &g) == 2) {
            runs.back().backup = {l, g};
            runs.back().backedUp = true;
        } else if (line.find("reqData camId:0 frameNum:") != std::string::npos) {
            runs.back().requests++;
        } else if (line.find("Awb_Stage") != std::string::npos && (at = line.find(": X 0 - ")) != std::string::npos &&
                   sscanf(line.c_str() + at, ": X 0 - %u", &n) == 1) {
            // The AWB stage sets sw3aDone as its last step.
            runs.back().sw3aDone.push_back(n);
        }
    }
    return runs;
}

// The gain the imx415 exposure fill writes back for a sensor gain (1024 = 1.0) at 1000 lines.
u32 Imx415_Gain(u32 gain)
{
    reg_setting_t regs[REG_LIST_MAX_ENTRIES] = {};
    reg_list_t list = {0, 0, 0, 0, regs};
    sensor_exp_state_t st{};
    st.defaultFrameLength = st.frameLength = 2250;
    st.lineCnt[SENSOR_EXP_IDX_LONG] = 1000;
    st.sensorGain[SENSOR_EXP_IDX_LONG] = gain;
    EXPECT_EQ(IMX415_Fill_Exposure_Reg(&st, &list), 0);
    return st.sensorGain[SENSOR_EXP_IDX_LONG];
}

constexpr const char *k_set = "set:camid=0,fps=30,pWidth=1920,pHeight=1080,aecMode=0\n";

TEST(Sw3aE2e, HeldExposureStaysOnTheSensorEveryFrameAndEachRestartStartsAtTheBackup)
{
    // HAL debug (the requests taken) and 3A trace (the stage completions) on top of the defaults.
    // Each stage goes on after a count of requests the pipeline took (one a frame).
    const std::string request = "reqData camId:0 frameNum:";
    const std::string start = std::string(k_set) + "start\n";
    // Run 1 sets 2x (1024 = 1.0) and 1000 lines through the manual exposure API once streaming;
    // AE stays off. Run 2 holds what run 1 backed up for well over 120 frames; run 3 restarts once more.
    const run_result r = Run_Lumacam_In_Test(
        "sw3a", {.recordKeep = k_recordKeepShort, .timeout = std::chrono::seconds(k_realTimeBuild ? 120 : 300),
                 .stages = {{"", "log:levelMask=3333333333733353\n" + start},
                            {request, "evt:camid=0,id=2020A,dirt=0,data=2048\nevt:camid=0,id=20204,dirt=0,data=1000\n", 15},
                            {request, "stop\n" + start, 30},
                            {request, "stop\n" + start, 140},
                            {request, "stop\nexit\n", 15}}});
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    ASSERT_NE(r.journal, nullptr);
    const auto sensor = Sensor_Runs(r.journal.get());
    const auto node = Node_Runs(r.out);
    ASSERT_EQ(sensor.size(), 3u);
    ASSERT_EQ(node.size(), 3u);
    for (const node_run &n : node) ASSERT_TRUE(n.backedUp);

    // The imx415 quantises 2x (8192 or 1024 in its place would show as another value). Run 1's
    // sensor is not checked: a manual write rides one per-frame buffer, which a loaded machine
    // may let go overdue.
    const u32 twoX = Imx415_Gain(2048);
    ASSERT_NE(twoX, Imx415_Gain(8192));
    ASSERT_NE(twoX, Imx415_Gain(1024));
    // Run 1 started without a backup: the node left the start exposure to the sensor node.
    EXPECT_EQ(node[0].start, (exposure{0, 0}));
    // The backup is in the 3A unit (4096 = 1.0): x4 of the gain in effect, the AE's line count.
    const exposure backup = node[0].backup;
    EXPECT_EQ(backup.gain, twoX * 4);
    ASSERT_NE(backup.lines, 0u);
    // Each restart: the start exposure in the sensor unit, /4 of the backup; the imx415 takes it
    // unchanged (a fixed point of its fill) from the first frame on.
    const exposure held = {backup.lines, (backup.gain + 2) / 4};
    EXPECT_EQ(held.gain, twoX);
    EXPECT_EQ(Imx415_Gain(held.gain), held.gain);
    for (size_t run = 1; run < 3; run++) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        EXPECT_EQ(node[run].start, held);
        ASSERT_FALSE(sensor[run].empty());
        EXPECT_EQ(sensor[run].front(), held);
        EXPECT_EQ(node[run].backup, backup);
    }

    // Run 2: the exposure stays at the start exposure on every frame the sensor streamed.
    const auto &frames = sensor[1];
    EXPECT_GE(frames.size(), 120u);
    for (size_t i = 0; i < frames.size(); i++) ASSERT_EQ(frames[i], held) << "frame " << i + 1;
    // Every frame record completes with the SW3A done, once and in order, the first being the first
    // request's (pipe frame 2). A record takes the number of the frame it starts at, so a stalled
    // pipeline skips numbers; only the request taken just before the stop may still be in flight.
    const auto &done = node[1].sw3aDone;
    ASSERT_GE(done.size(), 120u);
    EXPECT_EQ(done.front(), 2u);
    for (size_t i = 1; i < done.size(); i++) ASSERT_GT(done[i], done[i - 1]) << "record " << i;
    EXPECT_GE(done.size() + 1, node[1].requests);
    EXPECT_LE(done.size(), node[1].requests);
}

// Runtime parameters from "evt" lines while streaming: an AE weight table beyond the last one is
// taken as the last (its mesh reaches the statistics block's memories); in manual white balance the
// channel gains are taken limited to the menu's range and reach the frame's gains; in automatic
// mode the same write is refused and changes nothing.
TEST(Sw3aE2e, AeAndAwbEventsAreLimitedAndReachThePipeline)
{
    // The AE's info lines (its table switch) and the AWB's debug lines (its final gains).
    // Each start sends its events after a second of frames (its first frame-rate line) and streams
    // on for another second of frames once they were taken (or refused), however slowly a sanitizer
    // build on a loaded machine gets there: the frames after them show where the values went.
    const std::string fps = "ShowFps: Camera[0]";
    command_stage taken{"AWB Final Gain(3072,  300,  256)", ""};
    taken.printed = [](const std::string &out) { return out.find("CID:0, AE change weight table index to 5.") != std::string::npos; };
    const run_result r = Run_Lumacam_In_Test(
        "sw3a", {.recordKeep = k_recordKeepShort, .timeout = std::chrono::seconds(k_realTimeBuild ? 120 : 300),
                 .stages = {{"", "log:levelMask=4333333544333,sw3aMask=3\n"
                                 "set:camid=0,fps=30,pWidth=1920,pHeight=1080,awbMode=0\nstart\n"},
                            {fps, "evt:camid=0,id=4013d,dirt=0,data=9\n"
                                  "evt:camid=0,id=40401,dirt=0,data=70000\nevt:camid=0,id=40402,dirt=0,data=300\n"
                                  "evt:camid=0,id=40403,dirt=0,data=10\n"},
                            taken,
                            {fps, "stop\n"},
                            {"Hal_api_Thread exited", "set:camid=0,fps=30,pWidth=1920,pHeight=1080,awbMode=1\nstart\n"},
                            {fps, "evt:camid=0,id=40401,dirt=0,data=999\n"},
                            {"Not Support, AWB is auto mode!", ""},
                            {fps, "stop\nexit\n"}}});
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 4000 ? r.out.size() - 4000 : 0);
    // The write is acknowledged as sent when the pipeline takes it; the AE takes 5.
    EXPECT_NE(r.out.find("CID:0, AE change weight table index to 5."), std::string::npos);
    // The channel gains are taken limited and reach the frame's gains.
    EXPECT_NE(r.out.find("AWB Final Gain(3072,  300,  256)"), std::string::npos);
    // Automatic mode: refused, the value as sent, no frame with that gain after it (the automatic
    // gains on their way to the card may pass 999 before it, as a slow build's frames showed).
    const size_t refused = r.out.find("Not Support, AWB is auto mode!");
    ASSERT_NE(refused, std::string::npos);
    EXPECT_EQ(r.out.find("AWB Final Gain( 999", refused), std::string::npos);
    // The weight memories at exit hold the mesh of table 5 (flat in the imx415 set).
    ASSERT_NE(r.journal, nullptr);
    const cJSON *words = cJSON_GetObjectItemCaseSensitive(
        cJSON_GetObjectItemCaseSensitive(r.journal.get(), "aestatWeights"), "aac");
    ASSERT_EQ(cJSON_GetArraySize(words), 128);
    for (u32 b = 0; b < 1024; b++) {
        const u32 w = static_cast<u32>(cJSON_GetArrayItem(words, static_cast<int>(b / 8))->valuedouble);
        ASSERT_EQ((w >> (4 * (b % 8))) & 0xFu, 1u) << b;
    }
}

}  // namespace
