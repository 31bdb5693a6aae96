// Board files: the built-in board, the example boards, and every kind of bad board.
#include <gtest/gtest.h>
#include <sched.h>

#include <fcntl.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "isp/sim_pool.h"
#include "sim_board.h"
#include "sim_core.h"
#include "sim_seam.h"
#include "sim_test.h"
#include "test_paths.h"

namespace {

std::string Example(const char *name) { return std::string(LUMACAM_EXAMPLES_DIR) + "/boards/" + name; }

// Binary mode and the string's own length put the bytes on disk as they are, which the NUL byte
// test needs. A relative name lands in the working directory and replaces a file of that name.
void Write_File(const char *path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Counts line feeds, so text after the last one adds nothing.
size_t Line_Count(const std::string &text)
{
    size_t n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

}  // namespace

// Compares the parsed boards and not the texts, so spacing and key order may differ between the
// two. A value changed in the built-in text has to change in default.json as well, and the other
// way round.
TEST(SimBoard, BuiltInBoardEqualsTheDefaultExample)
{
    sim_board_t builtIn, example;
    std::string error;
    const char *text = Sim_Board_Default_Text();
    ASSERT_EQ(Sim_Board_Parse(text, strlen(text), "<built-in>", &builtIn, &error), 0) << error;
    ASSERT_EQ(Sim_Board_Load_File(Example("default.json").c_str(), &example, &error), 0) << error;
    EXPECT_TRUE(Sim_Board_Equal(builtIn, example));

    // The default board: an imx415 with a dw9714 motor on port 0, nothing elsewhere.
    EXPECT_TRUE(builtIn.port[0].fitted);
    EXPECT_EQ(builtIn.port[0].sensor, "imx415");
    EXPECT_EQ(builtIn.port[0].motor, "dw9714");
    // SIM_BOARD_PORT_NUM covers the ports that need a full-page ISP as well; the parser has to
    // mark those not fitted too.
    for (u32 p = 1; p < SIM_BOARD_PORT_NUM; ++p) EXPECT_FALSE(builtIn.port[p].fitted) << p;
    ASSERT_TRUE(builtIn.name.has_value());
    ASSERT_TRUE(builtIn.vendor.has_value());
    ASSERT_TRUE(builtIn.serial.has_value());
}

// A field added to the board needs a variant of its own here, or nothing in this test shows that
// Sim_Board_Equal leaves it out.
TEST(SimBoard, EqualityNoticesEveryField)
{
    const char *base = R"({"board":{"vendor":"V","name":"N","serial":"S"},
        "ports":[{"port":1,"sensor":"ov5647","motor":"vm149c"}],"timing":{"delayScale":0.5},"scene":{"noise":1}})";
    // Each text is the base with one difference, in this order: serial left out, port number,
    // motor left out, black level, motor play, delay scale, workers, scene noise, record keep,
    // record cost. With one difference apiece, a failing case points at the field that the
    // comparison misses.
    const char *variants[] = {
        R"({"board":{"vendor":"V","name":"N"},"ports":[{"port":1,"sensor":"ov5647","motor":"vm149c"}],
            "timing":{"delayScale":0.5},"scene":{"noise":1}})",
        R"({"board":{"vendor":"V","name":"N","serial":"S"},"ports":[{"port":2,"sensor":"ov5647","motor":"vm149c"}],
            "timing":{"delayScale":0.5},"scene":{"noise":1}})",
        R"({"board":{"vendor":"V","name":"N","serial":"S"},"ports":[{"port":1,"sensor":"ov5647"}],
            "timing":{"delayScale":0.5},"scene":{"noise":1}})",
        R"({"board":{"vendor":"V","name":"N","serial":"S"},"ports":[{"port":1,"sensor":"ov5647","motor":"vm149c",
            "blackLevel":64}],"timing":{"delayScale":0.5},"scene":{"noise":1}})",
        R"({"board":{"vendor":"V","name":"N","serial":"S"},"ports":[{"port":1,"sensor":"ov5647","motor":"vm149c",
            "motorPlay":12}],"timing":{"delayScale":0.5},"scene":{"noise":1}})",
        R"({"board":{"vendor":"V","name":"N","serial":"S"},"ports":[{"port":1,"sensor":"ov5647","motor":"vm149c"}],
            "timing":{"delayScale":1},"scene":{"noise":1}})",
        R"({"board":{"vendor":"V","name":"N","serial":"S"},"ports":[{"port":1,"sensor":"ov5647","motor":"vm149c"}],
            "timing":{"delayScale":0.5,"workers":3},"scene":{"noise":1}})",
        R"({"board":{"vendor":"V","name":"N","serial":"S"},"ports":[{"port":1,"sensor":"ov5647","motor":"vm149c"}],
            "timing":{"delayScale":0.5},"scene":{"noise":2}})",
        R"({"board":{"vendor":"V","name":"N","serial":"S"},"ports":[{"port":1,"sensor":"ov5647","motor":"vm149c"}],
            "timing":{"delayScale":0.5},"scene":{"noise":1},"record":{"keep":100}})",
        R"({"board":{"vendor":"V","name":"N","serial":"S"},"ports":[{"port":1,"sensor":"ov5647","motor":"vm149c"}],
            "timing":{"delayScale":0.5},"scene":{"noise":1},"record":{"cost":true}})",
    };
    sim_board_t a, b;
    ASSERT_EQ(Sim_Board_Parse(base, strlen(base), "a", &a, nullptr), 0);
    // The same text under another label must compare equal, so the label given to the parser is no
    // part of the board. The error pointer may be null for a text that parses.
    ASSERT_EQ(Sim_Board_Parse(base, strlen(base), "b", &b, nullptr), 0);
    EXPECT_TRUE(Sim_Board_Equal(a, b));
    for (const char *v : variants) {
        SCOPED_TRACE(v);
        // Parsing goes into the same b on each round, so this relies on Sim_Board_Parse replacing
        // what the last variant left there; a leftover could pass for the difference under test.
        ASSERT_EQ(Sim_Board_Parse(v, strlen(v), "b", &b, nullptr), 0);
        EXPECT_FALSE(Sim_Board_Equal(a, b));
    }
}

// A full-page ISP serves sixteen ports: the example board fits an imx415 on each, and faults may
// name any of them; without the mode bit the same board keeps four.
TEST(SimBoard, AFullPageIspTakesSixteenPorts)
{
    sim_board_t sixteen;
    std::string error;
    ASSERT_EQ(Sim_Board_Load_File(Example("sixteen-imx415.json").c_str(), &sixteen, &error), 0) << error;
    EXPECT_EQ(Sim_Board_Port_Count(sixteen), 16u);
    for (u32 p = 0; p < SIM_BOARD_PORT_NUM; ++p) {
        EXPECT_TRUE(sixteen.port[p].fitted) << p;
        EXPECT_EQ(sixteen.port[p].sensor, "imx415") << p;
    }
    EXPECT_EQ(sixteen.port[0].motor, "dw9714");

    // modeWord 256 is bit 8 alone, the bit that opens ports 4 to 15. Without it the parser would
    // refuse port 15, the sensorNoAck entry and camera 15 in the schedule.
    const char *faults = R"({"ports":[{"port":15,"sensor":"imx415"}],"isp":{"modeWord":256},
        "faults":{"sensorNoAck":15,"schedule":[{"camera":15,"frame":3,"kind":"dropSof"}]}})";
    sim_board_t b;
    ASSERT_EQ(Sim_Board_Parse(faults, strlen(faults), "t", &b, &error), 0) << error;
    // A single number is taken here where other boards give a list such as [0,2]; both mark the
    // ports by index.
    EXPECT_TRUE(b.sensorNoAck[15]);
    ASSERT_EQ(b.schedule.size(), 1u);
    EXPECT_EQ(b.schedule[0].camera, 15u);

    sim_board_t four;
    ASSERT_EQ(Sim_Board_Load_File(Example("four-imx415.json").c_str(), &four, &error), 0) << error;
    EXPECT_EQ(Sim_Board_Port_Count(four), 4u);
}

TEST(SimBoard, ReadsEveryCatalogueModelAndTheNoSensorExample)
{
    const char *sensors[] = {"ov5647", "dummy", "ov08d10", "imx415", "ov13858", "ov13855", "ov13850"};
    for (const char *s : sensors) {
        // Port 3 is the highest one open without a full-page ISP, so these boards need no isp
        // section.
        std::string text = std::string(R"({"ports":[{"port":3,"sensor":")") + s + R"(","motor":"vm149c"}]})";
        sim_board_t board;
        std::string error;
        ASSERT_EQ(Sim_Board_Parse(text.data(), text.size(), "t", &board, &error), 0) << s << ": " << error;
        EXPECT_EQ(board.port[3].sensor, s);
        EXPECT_EQ(board.port[3].motor, "vm149c");
    }

    sim_board_t none;
    std::string error;
    ASSERT_EQ(Sim_Board_Load_File(Example("no-sensor.json").c_str(), &none, &error), 0) << error;
    for (u32 p = 0; p < SIM_BOARD_PORT_NUM; ++p) EXPECT_FALSE(none.port[p].fitted) << p;

    // Every key is optional; an empty board has no identity, no sensors and empty sections.
    sim_board_t empty;
    ASSERT_EQ(Sim_Board_Parse("{}", 2, "t", &empty, &error), 0) << error;
    EXPECT_FALSE(empty.name.has_value());
    EXPECT_FALSE(empty.vendor.has_value());
    EXPECT_FALSE(empty.serial.has_value());
    // A board without a scene still gets an object and not a null pointer, so code that looks up
    // scene keys finds an empty section to search. The ASSERT comes first because the next line
    // uses what the pointer holds.
    ASSERT_NE(empty.scene, nullptr);
    EXPECT_TRUE(cJSON_IsObject(empty.scene.get()));
}

// Some texts break two rules and so settle which check comes first. dropExposure with frames 0 on
// a board without sensors gets the frames message, so an entry's own parameters are checked before
// its camera is looked up among the fitted ports.
TEST(SimBoard, BadBoardsNameTheProblem)
{
    // Ports and cameras have two limits. 16 is out of range outright, while 4 to 15 depend on the
    // mode word: 0xFF sets bits 0 to 7 and not bit 8, so port 15 is still refused with it. Numbers
    // such as this word may be given as hexadecimal text.
    struct Case {
        // Keys and kinds are compared with their case, so Board is as unknown as bored, and
        // dropSOF is no kind.
        const char *text;
        // The whole message without the label or a file name, so a change of wording in the parser
        // needs the same change here. Lines and columns count from 1: in the first case oops
        // starts at column 14 of the second line, after two spaces, the key, the colon and the
        // bracket.
        const char *problem;
    } cases[] = {
        {"{\"board\":{\"name\":\"x\"},\n  \"ports\": [ oops ]}", "not JSON (line 2, column 14)"},
        {"", "not JSON (line 1, column 1)"},
        {"{} trailing", "not JSON (line 1, column 4)"},
        {"[1,2]", "the top level must be an object"},
        {R"({"bored":{}})", "unknown key \"bored\""},
        {R"({"Board":{}})", "unknown key \"Board\""},
        {R"({"board":{"name":"a"},"board":{"name":"b"}})", "duplicate key \"board\""},
        {R"({"board":{"model":"x"}})", "board: unknown key \"model\""},
        {R"({"board":{"name":7}})", "board.name must be a string"},
        {R"({"board":{"name":"two\nlines"}})", "board.name contains a control character"},
        {R"({"ports":[{"port":0,"sensor":"imx999"}]})", "ports[0]: unknown sensor \"imx999\""},
        {R"({"ports":[{"port":0,"sensor":"imx415","motor":"ak7375"}]})", "ports[0]: unknown motor \"ak7375\""},
        {R"({"ports":[{"port":16,"sensor":"imx415"}]})", "ports[0]: port 16 out of range 0..15"},
        {R"({"ports":[{"port":-1,"sensor":"imx415"}]})", "ports[0]: port -1 out of range 0..15"},
        // Ports 4 to 15 only on a full-page ISP (bit 8 of the mode word).
        {R"({"ports":[{"port":4,"sensor":"imx415"}]})",
         "port 4 needs a full-page ISP (\"isp\": \"modeWord\" with bit 8 set)"},
        {R"({"ports":[{"port":15,"sensor":"imx415"}],"isp":{"modeWord":"0xFF"}})",
         "port 15 needs a full-page ISP (\"isp\": \"modeWord\" with bit 8 set)"},
        {R"({"faults":{"sensorNoAck":[0,7]}})",
         "faults.sensorNoAck: port 7 needs a full-page ISP (\"isp\": \"modeWord\" with bit 8 set)"},
        {R"({"faults":{"schedule":[{"frame":5,"camera":4,"kind":"repeatSof"}]}})",
         "faults.schedule[0]: camera 4 needs a full-page ISP (\"isp\": \"modeWord\" with bit 8 set)"},
        {R"({"ports":[{"port":1.5,"sensor":"imx415"}]})", "ports[0]: \"port\" must be an integer"},
        {R"({"ports":[{"sensor":"imx415"}]})", "ports[0]: missing \"port\""},
        {R"({"ports":[{"port":0,"sensor":"imx415"},{"port":0,"sensor":"ov5647"}]})", "ports[1]: port 0 listed twice"},
        {R"({"ports":[{"port":2,"motor":"dw9714"}]})", "ports[0]: motor \"dw9714\" without a sensor"},
        {R"({"ports":[{"port":0,"sensor":"imx415","lens":1}]})", "ports[0]: unknown key \"lens\""},
        {R"({"ports":{"port":0}})", "\"ports\" must be an array"},
        {R"({"ports":[{"port":0,"sensor":"imx415","blackLevel":1024}]})",
         "ports[0]: \"blackLevel\" must be an integer 0..1023 (10-bit codes)"},
        {R"({"ports":[{"port":0,"sensor":"imx415","blackLevel":-1}]})",
         "ports[0]: \"blackLevel\" must be an integer 0..1023 (10-bit codes)"},
        {R"({"ports":[{"port":0,"sensor":"imx415","blackLevel":"64"}]})",
         "ports[0]: \"blackLevel\" must be an integer 0..1023 (10-bit codes)"},
        {R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714","motorPlay":1024}]})",
         "ports[0]: \"motorPlay\" must be an integer 0..1023 (steps)"},
        {R"({"ports":[{"port":0,"sensor":"imx415","motor":"dw9714","motorPlay":2.5}]})",
         "ports[0]: \"motorPlay\" must be an integer 0..1023 (steps)"},
        {R"({"ports":[{"port":0,"sensor":"imx415","motorPlay":12}]})", "ports[0]: \"motorPlay\" without a motor"},
        {R"({"timing":{"delayScale":-1}})", "timing.delayScale must be a number of 0 or more"},
        {R"({"timing":{"delay":1}})", "timing: unknown key \"delay\""},
        {R"({"timing":{"workers":0}})", "timing.workers must be an integer from 1 to 64"},
        {R"({"timing":{"workers":65}})", "timing.workers must be an integer from 1 to 64"},
        {R"({"timing":{"workers":2.5}})", "timing.workers must be an integer from 1 to 64"},
        {R"({"timing":{"workers":"4"}})", "timing.workers must be an integer from 1 to 64"},
        {R"({"scene":[]})", "\"scene\" must be an object"},
        {R"({"record":[]})", "\"record\" must be an object"},
        {R"({"record":{"keep":0}})", "record.keep must be an integer from 1 to 16777216"},
        {R"({"record":{"keep":2.5}})", "record.keep must be an integer from 1 to 16777216"},
        {R"({"record":{"size":5}})", "record: unknown key \"size\""},
        {R"({"record":{"cost":1}})", "record.cost must be true or false"},
        // Typos inside the objects the models read.
        {R"({"faults":{"failIoctls":[]}})", "faults: unknown key \"failIoctls\""},
        {R"({"isp":{"fullpage":true}})", "isp: unknown key \"fullpage\""},
        {R"({"scene":{"luminence":2}})", "scene: unknown key \"luminence\""},
        {R"({"scene":{"timeline":[{"frame":3,"EV":1}]}})", "scene.timeline[0]: unknown key \"EV\""},
        {R"({"isp":{"daemonEvents":[{"id":100,"delay":5}]}})", "isp.daemonEvents[0]: unknown key \"delay\""},
        {R"({"scene":{"patches":[{"rect":[0.1,0.1,0.2,0.2],"skin":"light","luminence":0.5}]}})",
         "scene.patches[0]: unknown key \"luminence\""},
        {R"({"scene":{"timeline":[{"frame":3,"ev":1},{"frame":9,"colourTemperature":3000}]}})",
         "scene.timeline[1]: unknown key \"colourTemperature\""},
        {R"({"faults":{"pinRegs":{"0x83C02238":{"value":1,"msak":1}}}})",
         "faults.pinRegs.0x83C02238: unknown key \"msak\""},
        // Keys given twice, also inside the objects the models read as they stand.
        {R"({"scene":{"timeline":[{"frame":3,"ev":1,"ev":2}]}})", "scene.timeline[0]: duplicate key \"ev\""},
        {R"({"scene":{"patches":[{"rect":[0.1,0.1,0.2,0.2],"skin":"light","skin":"dark"}]}})",
         "scene.patches[0]: duplicate key \"skin\""},
        {R"({"isp":{"resetValues":{"0x83C02238":1,"0x83C02238":2}}})",
         "isp.resetValues: duplicate key \"0x83C02238\""},
        {R"({"faults":{"schedule":[{"frame":5,"kind":"pause","ms":10,"ms":20}]}})",
         "faults.schedule[0]: duplicate key \"ms\""},
        // Faults aimed at a device the board does not fit.
        {R"({"ports":[{"port":0,"sensor":"imx415"}],"faults":{"schedule":[{"camera":1,"frame":5,"kind":"dropSof"}]}})",
         "faults.schedule[0]: camera 1 has no sensor (sensors on ports 0)"},
        {R"({"ports":[{"port":0,"sensor":"imx415"},{"port":2,"sensor":"ov5647"}],)"
         R"("faults":{"schedule":[{"camera":2,"frame":5,"kind":"pause","ms":9},{"camera":3,"frame":5,"kind":"stopStats"}]}})",
         "faults.schedule[1]: camera 3 has no sensor (sensors on ports 0, 2)"},
        {R"({"faults":{"schedule":[{"frame":5,"kind":"sensorNoAck"}]}})",
         "faults.schedule[0]: camera 0 has no sensor (the board fits none)"},
        {R"({"faults":{"schedule":[{"frame":5,"kind":"dropExposure"}]}})",
         "faults.schedule[0]: camera 0 has no sensor (the board fits none)"},
        {R"({"faults":{"schedule":[{"frame":5,"kind":"dropExposure","frames":0}]}})",
         "faults.schedule[0].frames must be a whole number from 1 to 100000000 or \"forever\""},
        {R"({"ports":[{"port":0,"sensor":"imx415"}],"faults":{"schedule":[{"frame":5,"kind":"motorNoAck"}]}})",
         "faults.schedule[0]: camera 0 has no focus motor"},
        {R"({"ports":[{"port":0,"sensor":"imx415"}],"faults":{"sensorNoAck":[0,2]}})",
         "faults.sensorNoAck: port 2 has no sensor (sensors on ports 0)"},
        // Scheduled faults.
        {R"({"faults":{"schedule":{}}})", "faults.schedule must be a list"},
        {R"({"faults":{"schedule":[7]}})", "faults.schedule[0] must be an object"},
        {R"({"faults":{"schedule":[{"frame":5,"kind":"dropSOF"}]}})",
         "faults.schedule[0].kind must be one of dropSof, repeatSof, stopStats, errorIrq, sensorNoAck, motorNoAck, "
         "failIoctl, failOpen, failMmap, pause, dropExposure"},
        {R"({"faults":{"schedule":[{"frame":5}]}})",
         "faults.schedule[0].kind must be one of dropSof, repeatSof, stopStats, errorIrq, sensorNoAck, motorNoAck, "
         "failIoctl, failOpen, failMmap, pause, dropExposure"},
        {R"({"faults":{"schedule":[{"kind":"repeatSof"}]}})", "faults.schedule[0]: missing \"frame\""},
        {R"({"faults":{"schedule":[{"frame":0,"kind":"repeatSof"}]}})",
         "faults.schedule[0].frame must be a whole number from 1 to 100000000"},
        {R"({"faults":{"schedule":[{"frame":5,"camera":16,"kind":"repeatSof"}]}})",
         "faults.schedule[0].camera must be a whole number from 0 to 15"},
        {R"({"faults":{"schedule":[{"frame":5,"kind":"dropSof","cout":2}]}})",
         "faults.schedule[0] (dropSof): unknown key \"cout\""},
        {R"({"faults":{"schedule":[{"frame":5,"kind":"repeatSof","count":2}]}})",
         "faults.schedule[0] (repeatSof): unknown key \"count\""},
        {R"({"faults":{"schedule":[{"frame":5,"kind":"dropSof","count":0}]}})",
         "faults.schedule[0].count must be a whole number from 1 to 100000"},
        {R"({"faults":{"schedule":[{"frame":5,"kind":"stopStats","frames":"always"}]}})",
         "faults.schedule[0].frames must be a whole number from 1 to 100000000 or \"forever\""},
        {R"({"faults":{"schedule":[{"frame":5,"kind":"errorIrq"}]}})", "faults.schedule[0]: missing \"overview\""},
        {R"({"faults":{"schedule":[{"frame":5,"kind":"errorIrq","overview":0}]}})",
         "faults.schedule[0].overview must name at least one error bit"},
        {R"({"faults":{"schedule":[{"frame":5,"kind":"errorIrq","overview":"0x20","b8":"0xZZ"}]}})",
         "faults.schedule[0].b8 must be a 32-bit word (a number or hexadecimal text such as \"0x80000000\")"},
        {R"({"faults":{"schedule":[{"frame":5,"kind":"sensorNoAck","resumeFrame":5}]}})",
         "faults.schedule[0].resumeFrame must come after frame"},
        {R"({"faults":{"schedule":[{"frame":5,"kind":"failIoctl","node":"video0","request":"VIDIOC_QBUF"}]}})",
         "faults.schedule[0].node must be a device path such as \"/dev/video1\""},
        {R"({"faults":{"schedule":[{"frame":5,"kind":"failIoctl","node":"/dev/video0","request":"QBUF"}]}})",
         "faults.schedule[0].request must be one of VIDIOC_S_FMT, VIDIOC_REQBUFS, VIDIOC_STREAMON, "
         "VIDIOC_STREAMOFF, VIDIOC_QBUF, VIDIOC_DQBUF, VIDIOC_DQEVENT, VIDIOC_S_CTRL, VIDIOC_APPLY_CMD"},
        {R"({"faults":{"schedule":[{"frame":5,"kind":"failOpen","path":"/dev/video0","errno":0}]}})",
         "faults.schedule[0].errno must be a whole number from 1 to 4095"},
        {R"({"faults":{"schedule":[{"frame":5,"kind":"failMmap","nth":0}]}})",
         "faults.schedule[0].nth must be a whole number from 1 to 1000000"},
        {R"({"faults":{"schedule":[{"frame":5,"kind":"pause"}]}})", "faults.schedule[0]: missing \"ms\""},
        {R"({"faults":{"schedule":[{"frame":5,"kind":"pause","ms":600001}]}})",
         "faults.schedule[0].ms must be a whole number from 1 to 600000 or \"forever\""},
        {R"({"faults":{"schedule":[{"frame":5,"kind":"pause","ms":"never"}]}})",
         "faults.schedule[0].ms must be a whole number from 1 to 600000 or \"forever\""},
        {R"({"faults":{"schedule":[{"frame":5,"kind":"failIoctl","node":"/dev/video0","request":"VIDIOC_QBUF","count":0}]}})",
         "faults.schedule[0].count must be a whole number from 1 to 1000000 or \"forever\""},
        {R"({"faults":{"schedule":[{"frame":5,"kind":"failMmap","count":2}]}})",
         "faults.schedule[0] (failMmap): unknown key \"count\""},
        {R"({"faults":{"schedule":[{"frame":5,"kind":"repeatSof"},{"frame":9,"kind":"pause","ms":5,"camera":0,"x":1}]}})",
         "faults.schedule[1] (pause): unknown key \"x\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Both are new for each case, so a message left from the case before cannot match by
        // accident.
        sim_board_t board;
        std::string error;
        // All these bad contents give -EINVAL, whichever check refuses them; the message is what
        // tells them apart. Other codes come from Sim_Board_Load_File, when the file cannot be
        // opened or is too large.
        EXPECT_EQ(Sim_Board_Parse(c.text, strlen(c.text), "t", &board, &error), -EINVAL);
        EXPECT_EQ(error, c.problem);
    }
}

// The frames are given out of order, 40, 70, 9, 5 and so on, and the entries must keep the order
// of the file: a parser that sorted by frame would fail at the first kind checked.
TEST(SimBoard, ScheduledFaultsAreReadInFileOrderWithTheirParameters)
{
    // Three ports are fitted because the entries name cameras 0 to 2, and port 1 has a motor for
    // its motorNoAck entry; without these the parser refuses the board.
    const char *text = R"({"ports":[{"port":0,"sensor":"imx415"},{"port":1,"sensor":"imx415","motor":"dw9714"},
        {"port":2,"sensor":"ov5647"}],"faults":{"schedule":[
        {"frame":40,"kind":"dropSof","count":3},
        {"camera":2,"frame":70,"kind":"stopStats","frames":"forever"},
        {"frame":9,"kind":"errorIrq","overview":"0x20","b8":2147483648},
        {"camera":1,"frame":5,"kind":"motorNoAck","resumeFrame":50},
        {"frame":6,"kind":"failIoctl","node":"/dev/video0","request":"VIDIOC_QBUF","nth":2,"errno":12},
        {"frame":7,"kind":"failMmap"},
        {"frame":8,"kind":"pause","ms":300},
        {"frame":9,"kind":"failIoctl","node":"/dev/video1","request":"VIDIOC_QBUF","count":"forever"},
        {"frame":10,"kind":"failIoctl","node":"/dev/video1","request":"VIDIOC_STREAMOFF","count":4},
        {"frame":11,"kind":"pause","ms":"forever"}]}})";
    sim_board_t b;
    std::string error;
    ASSERT_EQ(Sim_Board_Parse(text, strlen(text), "t", &b, &error), 0) << error;
    ASSERT_EQ(b.schedule.size(), 10u);
    EXPECT_EQ(b.schedule[0].kind, SIM_FAULT_DROP_SOF);
    EXPECT_EQ(b.schedule[0].frame, 40u);
    EXPECT_EQ(b.schedule[0].count, 3u);
    EXPECT_EQ(b.schedule[0].camera, 0u);
    EXPECT_EQ(b.schedule[1].camera, 2u);
    // The frames of stopStats are stored in count, the field that also holds dropSof's count.
    // "forever" becomes the largest 32-bit value, which a file cannot give as a number because
    // frames ends at 100000000.
    EXPECT_EQ(b.schedule[1].count, 0xFFFFFFFFu);
    EXPECT_EQ(b.schedule[2].words[0], 0x20u);
    // overview goes to words[0] and b8 to words[3]; a word not given, such as words[1], is 0. The
    // file writes one as hexadecimal text and the other as the number 2147483648, which is
    // 0x80000000.
    EXPECT_EQ(b.schedule[2].words[3], 0x80000000u);
    EXPECT_EQ(b.schedule[2].words[1], 0u);
    EXPECT_EQ(b.schedule[3].kind, SIM_FAULT_MOTOR_NO_ACK);
    // resumeFrame is kept as until; it must lie after frame, here 50 after 5.
    EXPECT_EQ(b.schedule[3].until, 50u);
    EXPECT_EQ(b.schedule[4].path, "/dev/video0");
    // The request name from the file is turned into the ioctl number while parsing, so a wrong
    // name fails there and not when the fault is due.
    EXPECT_EQ(b.schedule[4].request, static_cast<unsigned long>(VIDIOC_QBUF));
    EXPECT_EQ(b.schedule[4].nth, 2u);
    EXPECT_EQ(b.schedule[4].err, 12);
    EXPECT_EQ(b.schedule[5].kind, SIM_FAULT_FAIL_MMAP);
    // The entry gives no parameters: it then means the first call and the error EIO. The failIoctl
    // entry above sets both, nth 2 and errno 12.
    EXPECT_EQ(b.schedule[5].nth, 1u);
    EXPECT_EQ(b.schedule[5].err, EIO);
    EXPECT_EQ(b.schedule[6].ms, 300u);
    // A failure in a row: one call by default, a number of them, or every one from the nth on.
    EXPECT_EQ(b.schedule[4].count, 1u);
    EXPECT_EQ(b.schedule[7].count, SIM_BOARD_FOREVER);
    EXPECT_EQ(b.schedule[8].count, 4u);
    EXPECT_EQ(b.schedule[8].request, static_cast<unsigned long>(VIDIOC_STREAMOFF));
    EXPECT_EQ(b.schedule[9].ms, SIM_BOARD_FOREVER);
}

// A board without a sensor runs its cameras from the DDR offline input: they take the faults timed
// by their frames (not a sensor's or a motor's).
TEST(SimBoard, ASensorlessBoardTakesFrameFaultsOnItsCameras)
{
    // No port is fitted, yet cameras 0 and 3 are accepted. The rule changes with the first sensor:
    // on a board with port 0 fitted, a dropSof for camera 1 is refused. sensorNoAck and
    // dropExposure need the sensor itself and are refused on a board like this one.
    const char *text = R"({"faults":{"schedule":[{"frame":5,"kind":"dropSof"},{"camera":3,"frame":9,"kind":"pause","ms":5}]}})";
    sim_board_t b;
    std::string error;
    ASSERT_EQ(Sim_Board_Parse(text, strlen(text), "t", &b, &error), 0) << error;
    EXPECT_EQ(b.schedule.size(), 2u);
}

// A fault naming a device node the board does not present refuses the board when the platform
// starts (the nodes exist once its models have), with one message naming the entry and the node;
// so does one naming a node of another camera than the one whose frames time it, or of a camera
// without a sensor: neither could ever strike. The same entry naming a node the board has, its
// own camera's or one every camera shares, starts it.
TEST(SimBoard, FaultsNamingANodeTheBoardLacksRefuseIt)
{
    // Port 0: /dev/v4l-subdev1 (sensor), 2 (motor); port 1: /dev/v4l-subdev3; the ISP's is 0.
    const std::string twoPorts = R"("ports":[{"port":0,"sensor":"imx415","motor":"dw9714"},{"port":1,"sensor":"imx415"}])";
    // The board with one port makes /dev/video1 a node of a camera without a sensor; with both
    // ports the same node is camera 1's own and may be named.
    const std::string onePort = R"("ports":[{"port":0,"sensor":"imx415","motor":"dw9714"}])";
    // Two rules are checked. Entries of the schedule are timed by a camera's frames, so their node
    // must be that camera's or a shared one. Entries of failIoctl outside the schedule name no
    // camera, so their node must not belong to a camera without a sensor. A node can also be
    // missing through the board's own settings: noIspMem takes away /dev/ISP-Mem, which a board
    // without that key may name.
    const struct {
        const char *faults;
        const char *problem;  // null: the board starts
        bool one = false;     // the board fits port 0 alone
    } cases[] = {
        {R"({"schedule":[{"frame":5,"kind":"failIoctl","node":"/dev/video99","request":"VIDIOC_QBUF"}]})",
         "faults.schedule[0].node \"/dev/video99\" is no device of this board"},
        {R"({"schedule":[{"frame":5,"kind":"repeatSof"},{"frame":6,"kind":"failOpen","path":"/dev/v4l-subdev9"}]})",
         "faults.schedule[1].path \"/dev/v4l-subdev9\" is no device of this board"},
        {R"({"noIspMem":true,"schedule":[{"frame":5,"kind":"failOpen","path":"/dev/ISP-Mem"}]})",
         "faults.schedule[0].path \"/dev/ISP-Mem\" is no device of this board"},
        {R"({"failIoctl":[{"node":"/dev/video1","request":"VIDIOC_S_FMT"},{"node":"/dev/video42","request":"VIDIOC_S_FMT"}]})",
         "faults.failIoctl[1].node \"/dev/video42\" is no device of this board"},
        {R"({"schedule":[{"frame":5,"kind":"failIoctl","node":"/dev/v4l-subdev0","request":"VIDIOC_APPLY_CMD"},)"
         R"({"frame":6,"kind":"failOpen","path":"/dev/ISP-Mem"}],"failIoctl":[{"node":"/dev/video1","request":"VIDIOC_S_FMT"}]})",
         nullptr},
        // Another camera's nodes: its video node, its media device, its sensor's and motor's.
        {R"({"schedule":[{"frame":5,"kind":"failIoctl","node":"/dev/video1","request":"VIDIOC_QBUF"}]})",
         "faults.schedule[0].node \"/dev/video1\" is camera 1's, not camera 0's whose frames time the fault"},
        {R"({"schedule":[{"camera":1,"frame":5,"kind":"failIoctl","node":"/dev/video0","request":"VIDIOC_DQBUF"}]})",
         "faults.schedule[0].node \"/dev/video0\" is camera 0's, not camera 1's whose frames time the fault"},
        {R"({"schedule":[{"camera":1,"frame":5,"kind":"failOpen","path":"/dev/media0"}]})",
         "faults.schedule[0].path \"/dev/media0\" is camera 0's, not camera 1's whose frames time the fault"},
        {R"({"schedule":[{"camera":1,"frame":5,"kind":"failOpen","path":"/dev/v4l-subdev2"}]})",
         "faults.schedule[0].path \"/dev/v4l-subdev2\" is camera 0's, not camera 1's whose frames time the fault"},
        {R"({"schedule":[{"frame":5,"kind":"failIoctl","node":"/dev/v4l-subdev3","request":"VIDIOC_S_CTRL"}]})",
         "faults.schedule[0].node \"/dev/v4l-subdev3\" is camera 1's, not camera 0's whose frames time the fault"},
        // A camera node of a port without a sensor: no camera opens it.
        {R"({"failIoctl":[{"node":"/dev/video0","request":"VIDIOC_S_FMT"},{"node":"/dev/video1","request":"VIDIOC_S_FMT"}]})",
         "faults.failIoctl[1].node \"/dev/video1\" is camera 1's, which has no sensor (sensors on ports 0)", true},
        {R"({"failIoctl":[{"node":"/dev/video7","request":"VIDIOC_STREAMON"}]})",
         "faults.failIoctl[0].node \"/dev/video7\" is camera 7's, which has no sensor (sensors on ports 0, 1)"},
        // Each camera's own nodes, and those every camera shares (the ISP's, the configuration node).
        {R"({"schedule":[{"camera":1,"frame":5,"kind":"failIoctl","node":"/dev/video1","request":"VIDIOC_QBUF"},)"
         R"({"camera":1,"frame":5,"kind":"failOpen","path":"/dev/v4l-subdev3"},{"camera":1,"frame":6,"kind":"failOpen","path":"/dev/media1"},)"
         R"({"frame":5,"kind":"failOpen","path":"/dev/v4l-subdev2"},{"camera":1,"frame":7,"kind":"failIoctl","node":"/dev/video16","request":"VIDIOC_DQEVENT"},)"
         R"({"camera":1,"frame":8,"kind":"failIoctl","node":"/dev/v4l-subdev0","request":"VIDIOC_APPLY_CMD"}]})",
         nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.faults);
        // The board is read when a seam call starts the platform, so the platform of the last case
        // has to be stopped before the next board is set.
        Sim_Test_Reset();
        const std::string board = "{" + (c.one ? onePort : twoPorts) + R"(,"faults":)" + c.faults + "}";
        // This returns 0 for the refused boards too: the text is well formed, and which nodes
        // exist is known once the platform starts.
        ASSERT_EQ(Sim_Test_Set_Board_Json(board.c_str()), 0);
        ::testing::internal::CaptureStderr();
        // This open starts the platform and with it the check of the fault nodes. /dev/video0 is
        // present on both boards, so -ENODEV means that the board was refused.
        const s32 fd = Sim_Seam_Open("/dev/video0", O_RDWR);
        // The second open shows that the refusal lasts and is reported once: the text captured
        // over both calls must be the one message.
        const s32 again = Sim_Seam_Open("/dev/video0", O_RDWR);
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (c.problem == nullptr) {
            EXPECT_GE(fd, 0);
            EXPECT_EQ(err, "");
            // Handles are closed before the next round resets the platform under them.
            if (fd >= 0) Sim_Seam_Close(fd);
            if (again >= 0) Sim_Seam_Close(again);
        } else {
            EXPECT_EQ(fd, -ENODEV);
            EXPECT_EQ(again, -ENODEV);
            EXPECT_EQ(err, std::string("lumacam-sim: board <text>: ") + c.problem + "\n");
        }
    }
    EXPECT_EQ(Sim_Test_Reset(), 0u);
}

// The result is a negative errno for each cause, and error holds the reason without the file name,
// which the printed message puts in front.
TEST(SimBoard, FileProblemsAreReported)
{
    sim_board_t board;
    std::string error;
    // Relies on the working directory holding no missing.json; the second half of the message is
    // the system's text for ENOENT.
    EXPECT_EQ(Sim_Board_Load_File("missing.json", &board, &error), -ENOENT);
    EXPECT_EQ(error, "cannot open: No such file or directory");
    // A directory can be opened for reading on Linux, so the refusal must come from its type and
    // not from a failed open.
    EXPECT_EQ(Sim_Board_Load_File(".", &board, &error), -EINVAL);
    EXPECT_EQ(error, "not a regular file");
    // One byte over the limit. The content is blanks, so the size and not the JSON has to be what
    // refuses it, which the code -EFBIG shows.
    Write_File("big.json", std::string(SIM_BOARD_FILE_MAX + 1, ' '));
    EXPECT_EQ(Sim_Board_Load_File("big.json", &board, &error), -EFBIG);
    // The length 5 is given because the string would otherwise end at the NUL and hold {} alone.
    // The same holds for the code under test: a parser that stopped at the NUL would take the file
    // for a good empty board.
    Write_File("nul.json", std::string("{}\0{}", 5));
    EXPECT_EQ(Sim_Board_Load_File("nul.json", &board, &error), -EINVAL);
    EXPECT_EQ(error, "not JSON (contains a NUL byte)");
}

// Each bad board file gives exactly one message that names the file and the problem.
TEST(SimBoard, BadBoardFileGivesOneMessageNamingFileAndProblem)
{
    struct Case {
        const char *file;
        const char *text;  // null: the file is not there
        // A part of the message, searched for with find; BadBoardsNameTheProblem compares the
        // whole texts.
        const char *problem;
    } cases[] = {
        {"notjson.json", "{\n\"board\": }", "not JSON (line 2, column 10)"},
        {"unknown.json", R"({"extra":1})", "unknown key \"extra\""},
        {"sensor.json", R"({"ports":[{"port":0,"sensor":"imx999"}]})", "unknown sensor \"imx999\""},
        {"port16.json", R"({"ports":[{"port":16,"sensor":"imx415"}]})", "port 16 out of range"},
        {"dup.json", R"({"ports":[{"port":1,"sensor":"imx415"},{"port":1,"sensor":"imx415"}]})", "listed twice"},
        {"motor.json", R"({"ports":[{"port":0,"motor":"dw9714"}]})", "without a sensor"},
        {"absent.json", nullptr, "No such file or directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        if (c.text) Write_File(c.file, c.text);
        ::testing::internal::CaptureStderr();
        // The file is read at once here, so the bad board is reported at this call. The capture
        // already runs, and the count of lines further down covers this call and the four seam
        // calls after it together.
        EXPECT_LT(Sim_Test_Set_Board_File(c.file), 0);
        // The platform starts on the next seam call without a second message.
        char buf[256];
        // An ordinary path is still mapped on a refused board; the failure is limited to device
        // and system paths.
        EXPECT_EQ(Sim_Seam_Map_Path("/mnt/a", buf, sizeof buf), 0);
        // No devices: every /dev and /sys call fails the same way.
        EXPECT_EQ(Sim_Seam_Open("/sys/class/dmi/id/board_name", O_RDONLY), -ENODEV);
        EXPECT_EQ(Sim_Seam_Open("/dev/video0", O_RDWR), -ENODEV);
        sim_dir_t *dir = nullptr;
        EXPECT_EQ(Sim_Seam_Open_Dir("/dev", &dir), -ENODEV);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(Line_Count(err), 1u) << err;
        EXPECT_NE(err.find(std::string("lumacam-sim: board ") + c.file + ": "), std::string::npos) << err;
        EXPECT_NE(err.find(c.problem), std::string::npos) << err;
        EXPECT_EQ(Sim_Test_Reset(), 0u);
    }
}

// Without LUMACAM_SIM_BOARD the platform presents the built-in board; with it, the file.
TEST(SimBoard, EnvironmentChoosesTheBoardFile)
{
    const char *saved = getenv("LUMACAM_SIM_BOARD");
    // The text is copied because setenv and unsetenv may change or free what getenv returned.
    // saved is used afterwards as a null test only, to tell whether the variable was set at all.
    std::string keep = saved ? saved : "";
    unsetenv("LUMACAM_SIM_BOARD");

    sim_board_t example;
    ASSERT_EQ(Sim_Board_Load_File(Example("default.json").c_str(), &example, nullptr), 0);
    char buf[256];
    ASSERT_EQ(Sim_Seam_Map_Path("/tmp", buf, sizeof buf), 0);  // starts the platform
    {
        // The board is read under the simulation's mutex. The block ends the lock before
        // Sim_Test_Reset is called, so the reset does not run with it held.
        sim_lock_guard_t lock(Sim_Mutex());
        ASSERT_NE(Sim_Board(), nullptr);
        EXPECT_TRUE(Sim_Board_Equal(*Sim_Board(), example));
    }
    // The environment is read when the platform starts, so the reset is needed before another
    // board file can be chosen through it.
    Sim_Test_Reset();

    Write_File("env.json", R"({"board":{"name":"from-env"},"ports":[{"port":2,"sensor":"ov13850"}]})");
    setenv("LUMACAM_SIM_BOARD", "env.json", 1);
    ASSERT_EQ(Sim_Seam_Map_Path("/tmp", buf, sizeof buf), 0);
    {
        sim_lock_guard_t lock(Sim_Mutex());
        ASSERT_NE(Sim_Board(), nullptr);
        EXPECT_EQ(Sim_Board()->name, "from-env");
        EXPECT_EQ(Sim_Board()->port[2].sensor, "ov13850");
        // Port 0 is fitted on the built-in board, so finding it empty shows that the file replaces
        // that board and is not laid over it.
        EXPECT_FALSE(Sim_Board()->port[0].fitted);
    }
    Sim_Test_Reset();

    // A bad file named by the environment: one message, no devices.
    setenv("LUMACAM_SIM_BOARD", "absent.json", 1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Sim_Seam_Open("/sys/class/dmi/id/board_name", O_RDONLY), -ENODEV);
    // Asked twice because the first call starts the platform and prints; the second must fail in
    // silence for the exact match below.
    EXPECT_EQ(Sim_Seam_Open("/sys/class/dmi/id/board_name", O_RDONLY), -ENODEV);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "lumacam-sim: board absent.json: cannot open: No such file or directory\n");
    Sim_Test_Reset();

    // Later tests in this process may depend on the variable, so it goes back to its text or to
    // being unset.
    if (saved)
        setenv("LUMACAM_SIM_BOARD", keep.c_str(), 1);
    else
        unsetenv("LUMACAM_SIM_BOARD");
}

// The frame engine's workers: LUMACAM_SIM_WORKERS, else the board's "workers", else one per CPU
// the process may use; a value that is no number of workers is refused with a message naming it,
// and the platform then presents no devices.
TEST(SimBoard, TheEngineWorkersComeFromTheEnvironmentTheBoardOrTheCpus)
{
    const char *saved = getenv("LUMACAM_SIM_WORKERS");
    const std::string keep = saved ? saved : "";
    // Counts the CPUs this process may run on, not those in the machine, so the expected number is
    // right under taskset or in a container with a CPU set.
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    const u32 cpus = static_cast<u32>(CPU_COUNT(&set));
    // A number from 1 to 64 in the environment wins over the board: 2 against the board's 3 gives
    // 2. Text is refused if it has anything after the number, as in 4x, and the twenty nines, more
    // than 64 bits can hold, must be refused and not cut to some smaller number.
    struct Case {
        const char *env;  // null: unset
        const char *board;
        u32 workers;      // 0: refused
        const char *message;
    } cases[] = {
        {nullptr, R"({"ports":[]})", cpus, ""},
        {"", R"({"ports":[]})", cpus, ""},
        {nullptr, R"({"ports":[],"timing":{"workers":3}})", 3, ""},
        {"2", R"({"ports":[],"timing":{"workers":3}})", 2, ""},
        {"1", R"({"ports":[]})", 1, ""},
        {"0", R"({"ports":[]})", 0, "LUMACAM_SIM_WORKERS=\"0\" is not a whole number of workers from 1 to 64"},
        {"eight", R"({"ports":[]})", 0, "LUMACAM_SIM_WORKERS=\"eight\" is not a whole number of workers from 1 to 64"},
        {"-2", R"({"ports":[]})", 0, "LUMACAM_SIM_WORKERS=\"-2\" is not a whole number of workers from 1 to 64"},
        {"4x", R"({"ports":[]})", 0, "LUMACAM_SIM_WORKERS=\"4x\" is not a whole number of workers from 1 to 64"},
        {"99999999999999999999", R"({"ports":[]})", 0,
         "LUMACAM_SIM_WORKERS=\"99999999999999999999\" is not a whole number of workers from 1 to 64"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + " " + c.board);
        if (c.env)
            setenv("LUMACAM_SIM_WORKERS", c.env, 1);
        else
            unsetenv("LUMACAM_SIM_WORKERS");
        // The board is well formed in all cases, so this returns 0; a bad LUMACAM_SIM_WORKERS
        // shows at the next call, which starts the platform.
        ASSERT_EQ(Sim_Test_Set_Board_Json(c.board), 0);
        ::testing::internal::CaptureStderr();
        // This open starts the platform and with it the choice of the worker number, so the
        // variable and the board have to be set before.
        const s32 fd = Sim_Seam_Open("/dev/ISP-Mem", O_RDWR);
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (c.workers != 0) {
            EXPECT_GE(fd, 0) << err;
            // A machine may have more CPUs than SIM_POOL_WORKERS_MAX; the number is then cut to
            // that limit, where a too large number in the environment is refused.
            EXPECT_EQ(Sim_Pool_Workers(), std::min(c.workers, SIM_POOL_WORKERS_MAX));
        } else {
            EXPECT_EQ(fd, -ENODEV);
            EXPECT_NE(err.find(std::string("lumacam-sim: ") + c.message), std::string::npos) << err;
        }
        if (fd >= 0) Sim_Seam_Close(fd);
        // Ends this platform so that the next case starts one with its own workers.
        Sim_Test_Reset();
    }
    if (saved)
        setenv("LUMACAM_SIM_WORKERS", keep.c_str(), 1);
    else
        unsetenv("LUMACAM_SIM_WORKERS");
}
