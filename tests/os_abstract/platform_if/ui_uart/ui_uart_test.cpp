// The debug shell: word and number parsing, the command lines on the simulated board (what they
// print and what reached the register file and the sensor), and the help texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hw_if_test_support.h"
#include "isp/sim_isp_test.h"
#include "sensor/sim_sensor_test.h"
#include "ui_uart.h"

namespace {

// A buffer holding line as the console transport leaves it.
void Load_Line(ui_cmd_buf_t *buf, const std::string &line)
{
    // line must fit in data, since the copy checks no length, and it brings no terminating zero.
    // count is what tells the parser how much text there is, so it is set after the buffer was
    // initialised.
    cmdbuf_init(buf, -1);
    memcpy(buf->data, line.data(), line.size());
    buf->count = static_cast<s32>(line.size());
}

// What parse_cmd printed for line in the shell's own buffer.
std::string Run_Line(const std::string &line)
{
    Load_Line(gpCmdBuf, line);
    testing::internal::CaptureStdout();
    // parse_cmd returns 1 whatever the handlers returned: "w 0x30000000" makes its handler give -2
    // and "nothing here" runs no handler, yet both pass this check. The callers therefore judge a
    // line by its output.
    EXPECT_EQ(parse_cmd(gpCmdBuf), 1);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// The handler's result and what it printed.
std::pair<s32, std::string> Run_Cmd(const std::string &name, const std::string &args)
{
    // The name goes to RunCmd on its own, so args is what follows it on a typed line, as a rule
    // beginning with the separating space that the parsers skip.
    Load_Line(gpCmdBuf, args);
    testing::internal::CaptureStdout();
    const s32 rc = RunCmd(name.c_str(), gpCmdBuf);
    fflush(stdout);
    return {rc, testing::internal::GetCapturedStdout()};
}

// k_header is built from this string during static initialisation, which follows the order of
// definition within a file, so this line has to stay above it.
const std::string k_dashes(80, '-');
const std::string k_header = "\n" + k_dashes + "\n  Command     Group   Description\n" + k_dashes;

}  // namespace

// The edges of 32 bits are met from both sides: 4294967295 and 0xffffffff are taken, while
// 4294967296 and 0x100000000 give -1 instead of wrapping to 0.
TEST(ShellParsing, NumbersTakeDecimalOrPrefixedHexOfAtMost32Bits)
{
    struct Case {
        const char *line;
        // Above zero this is the number of digits, without the prefix and the skipped space: 0x1f
        // gives 2 and 0x000000001 gives 9. Zero means that no number stands there, -1 that the
        // word is no number or too large.
        s32 want;
        u32 value;  // when want > 0
    } cases[] = {
        {"12", 2, 12},
        {"0x1f", 2, 0x1F},
        {"0X1F", 2, 0x1F},
        {"0xffffffff", 8, 0xFFFFFFFFu},
        {"4294967295", 10, 0xFFFFFFFFu},
        {"007", 3, 7},
        {" 7", 1, 7},       // one separating space is skipped
        {"0x", -1, 0},      // too short for a prefix: the x is a bad digit
        {"1g", -1, 0},
        {"0x1g", -1, 0},
        {"12a", -1, 0},     // a hex digit without the prefix
        {"0x100000000", -1, 0},
        {"4294967296", -1, 0},
        {"0x000000001", 9, 1},  // leading zeros do not overflow
        {"", 0, 0},
        {"  7", 0, 0},      // a second space: no number stands there
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        ui_cmd_buf_t buf;
        Load_Line(&buf, c.line);
        // A start value that no case expects shows whether get_num wrote: after a result of 0 or
        // -1 the caller's variable must still hold it.
        u32 value = 0xDEADBEEF;
        EXPECT_EQ(get_num(&buf, &value), c.want);
        if (c.want > 0) {
            EXPECT_EQ(value, c.value);
        } else {
            EXPECT_EQ(value, 0xDEADBEEFu);
        }
    }
    EXPECT_EQ(get_num(nullptr, nullptr), -1);
}

// The calls share one buffer and go on from where the last one stopped, so an added or removed
// call shifts what the later ones read until the buffer is loaded anew.
TEST(ShellParsing, WordsEndAtASpaceAndABadNumberConsumesItsWord)
{
    ui_cmd_buf_t buf;
    Load_Line(&buf, "abc  de 1x2 7");
    char word[UI_CMD_WORD_MAX + 1];
    EXPECT_EQ(get_str(&buf, word, UI_CMD_WORD_MAX), 3);
    EXPECT_STREQ(word, "abc");
    EXPECT_EQ(get_str(&buf, word, UI_CMD_WORD_MAX), 0);  // single-space rule: the second space ends it
    EXPECT_STREQ(word, "");
    EXPECT_EQ(buf.data[buf.parsePos], ' ');
    // The test steps over one space by hand. parsePos and count have to move together, since count
    // is the text still to be read, not the length of the line.
    buf.parsePos++;
    buf.count--;
    EXPECT_EQ(get_str(&buf, word, UI_CMD_WORD_MAX), 2);
    EXPECT_STREQ(word, "de");
    u32 v = 0;
    EXPECT_EQ(get_num(&buf, &v), -1);
    EXPECT_EQ(get_num(&buf, &v), 1);  // the next word, not the tail "2" of the bad one
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(get_str(&buf, word, UI_CMD_WORD_MAX), 0);
    EXPECT_EQ(get_str(nullptr, word, 4), -1);
    EXPECT_EQ(get_str(&buf, nullptr, 4), -2);

    // A word longer than the limit gives its first characters and is consumed whole.
    Load_Line(&buf, std::string(40, 'a') + " b");
    EXPECT_EQ(get_str(&buf, word, UI_CMD_WORD_MAX), UI_CMD_WORD_MAX);
    EXPECT_EQ(std::string(word), std::string(UI_CMD_WORD_MAX, 'a'));
    EXPECT_EQ(get_str(&buf, word, UI_CMD_WORD_MAX), 1);
    EXPECT_STREQ(word, "b");
}

// cmd_scanf takes no buffer: it reads on in gpCmdBuf from where the last call stopped, so the
// formats must follow the order of the words.
TEST(ShellParsing, ScanfReadsTheShellBufferByFormat)
{
    ui_uart_init(0);
    Load_Line(gpCmdBuf, "name 42 0x2a 9");
    char word[UI_CMD_WORD_MAX + 1];
    u32 a = 0, b = 0;
    EXPECT_EQ(cmd_scanf("%s", word), 4);
    EXPECT_STREQ(word, "name");
    EXPECT_EQ(cmd_scanf("%d", &a), 2);
    EXPECT_EQ(cmd_scanf("%x", &b), 2);
    EXPECT_EQ(a, 42u);
    EXPECT_EQ(b, 42u);
    testing::internal::CaptureStdout();
    // The word 9 has not been read yet, so this result and the two for null arguments below come
    // from the arguments and not from an empty line.
    EXPECT_EQ(cmd_scanf("%c", word), -3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "  cmd_scanf(): Unsupport format %c\n");
    EXPECT_EQ(cmd_scanf(nullptr, word), -1);
    EXPECT_EQ(cmd_scanf("%d", nullptr), -2);
}

TEST(ShellParsing, StringComparisonAndOrder)
{
    // With exact set, -3 means different lengths and -2 equal lengths with a differing character.
    // Without it b is looked for anywhere in a: ra16 is found in iicra16d8 and gives 0, i2c is not
    // and gives -4. A null string gives -1 either way.
    struct Cmp {
        const char *a, *b;
        s32 exact, want;
    } cmps[] = {
        {"help", "help", 1, 0}, {"help", "hel", 1, -3}, {"he", "help", 1, -3}, {"help", "hexp", 1, -2},
        {"iicra16d8", "ra16", 0, 0}, {"iicra16d8", "i2c", 0, -4}, {"abc", "", 0, 0}, {nullptr, "a", 1, -1},
        {"a", nullptr, 0, -1},
    };
    for (const Cmp &c : cmps) {
        SCOPED_TRACE(testing::Message() << (c.a ? c.a : "null") << " / " << (c.b ? c.b : "null") << " " << c.exact);
        EXPECT_EQ(com_str(c.a, c.b, c.exact), c.want);
    }
    // sort_str answers 1 when a may stay in front of b, equal strings included, and 0 when the two
    // must change places. Digits are compared as characters, so iicra16d16 comes before iicra16d8
    // because '1' is below '8'.
    struct Order {
        const char *a, *b;
        s32 caseSensitive, want;
    } orders[] = {
        {"abc", "abd", 0, 1}, {"abd", "abc", 0, 0}, {"abc", "abc", 0, 1}, {"ab", "abc", 0, 1},
        {"abc", "ab", 0, 0},  {"", "a", 0, 1},      {"", "", 0, 1},       {"a", "", 0, 0},
        {"Zeta", "alpha", 0, 0},  // folded: A < Z
        {"Zeta", "alpha", 1, 1},  // as stored: 'Z' < 'a'
        {"iicra16d16", "iicra16d8", 0, 1},
    };
    for (const Order &o : orders) {
        SCOPED_TRACE(testing::Message() << o.a << " / " << o.b << " case " << o.caseSensitive);
        EXPECT_EQ(sort_str(o.a, o.b, o.caseSensitive), o.want);
    }
    EXPECT_EQ(ToCapital('q'), 'Q');
    EXPECT_EQ(ToCapital('Q'), 'Q');
    EXPECT_EQ(ToCapital('1'), '1');
}

TEST(ShellParsing, SortedViewsAndColumnWidths)
{
    ui_uart_init(0x1234);
    EXPECT_EQ(gUARTRegBase, 0x1234u);
    EXPECT_EQ(gnCmdsTotal, 8);
    // These names are in the order sort_str gives. A command added to the table changes this list,
    // the total above, and the help texts that HelpTextsFollowTheTable expects.
    const std::vector<std::string> byName = {"h", "iicra16d16", "iicra16d8", "iicwa16d16",
                                             "iicwa16d8", "r", "st", "w"};
    for (size_t i = 0; i < byName.size(); ++i) {
        EXPECT_EQ(gppCmdList_SortByName[i]->name, byName[i]);
        EXPECT_EQ(gppCmdList_SortByFunc[i]->name, byName[i]);  // one group: name order kept
        EXPECT_EQ(gppCmdList_SortById[i]->name, byName[i]);    // one owner: ties by name
    }
    ASSERT_EQ(gTotalFuncGrp, 1);
    EXPECT_STREQ(gppCmdList_FuncGrp[0], "system");
    EXPECT_EQ(GetMaxCmdNameLen(), 10);
    EXPECT_EQ(GetMaxFuncGrpLen(), 6);
    EXPECT_EQ(gHisCmdList.recallIdx, 1);
    EXPECT_EQ(RunCmd("R", gpCmdBuf), static_cast<s32>(UI_CMD_NOT_FOUND));  // names compare exactly
}

// The ring and the history are globals, so the steps build on each other: the pops must empty the
// ring before the 520 characters go in, or fewer than 512 of them would fit.
TEST(ShellParsing, KeyRingAndHistory)
{
    ui_uart_init(0);
    // The ring wraps after 512 characters; line feeds and zero bytes are not kept.
    gpCmdBuf2->readIdx = 510;
    // With the read index at 510 and nothing stored, a and b take places 510 and 511, c and d go
    // to 0 and 1, and the line feed takes none.
    EXPECT_EQ(FillUiCmdBuf(gpCmdBuf2, "ab\ncd", 5), 1);
    EXPECT_EQ(gpCmdBuf2->count, 4);
    std::string popped;
    char c = 0;
    while (CmdBuf2Pop(&c) == 1) popped += c;
    EXPECT_EQ(popped, "abcd");
    // Four pops from 510 on give 514, which wraps to 2.
    EXPECT_EQ(gpCmdBuf2->readIdx, 2);
    EXPECT_EQ(FillUiCmdBuf(gpCmdBuf2, "x", 0), -1);
    // A full ring keeps 512 characters and names the first one left over.
    std::string many(520, 'k');
    // Index 512 is the first character without a place. The seven k after it show that the message
    // names the first one lost and not the last.
    many[512] = 'Z';
    testing::internal::CaptureStdout();
    EXPECT_EQ(FillUiCmdBuf(gpCmdBuf2, many.c_str(), static_cast<s32>(many.size())), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "CmdIf Keyin buffer overflow!\rCMDIF input overflow @char Z!\r\n");
    EXPECT_EQ(gpCmdBuf2->count, 512);

    ui_cmd_buf_t line;
    EXPECT_EQ(get_cmd_from_list(&line, '`'), -2);
    Load_Line(&line, "");
    EXPECT_EQ(add_cmd_to_list(&line), -2);
    for (const char *text : {"r 0x1", "r 0x2", "r 0x3"}) {
        Load_Line(&line, text);
        EXPECT_EQ(add_cmd_to_list(&line), 1);
    }
    EXPECT_EQ(gHisCmdList.count, 3);
    ui_cmd_buf_t out;
    std::vector<std::string> seen;
    // The backquote goes from the newest line to older ones and wraps from the oldest to the
    // newest: 0x3, 0x2, 0x1, 0x3. The x then goes the other way from that last line and wraps to
    // 0x1, then 0x2.
    for (char key : {'`', '`', '`', '`', 'x', 'x'}) {
        ASSERT_EQ(get_cmd_from_list(&out, key), 1);
        seen.emplace_back(out.data, static_cast<size_t>(out.count));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"r 0x3", "r 0x2", "r 0x1", "r 0x3", "r 0x1", "r 0x2"}));
}

// The shell on the default board: hardware interface acquired, camera 0's sensor powered, the
// ISP group's errors in "shell.log".
class DebugShell : public HwIfTest {
protected:
    // Stays null until the acquire has succeeded. TearDown runs even when SetUp stopped at its
    // ASSERT, and this is how it knows whether there is an interface to release.
    isp_hw_if_t *hw = nullptr;
    void SetUp() override
    {
        HwIfTest::SetUp();
        ASSERT_EQ(ISP_Hw_If_Acquire(&hw, 1, 0), 0);
        Power_Up(hw, 0);
        ui_uart_init(0);
        // Clears whatever the acquire, the power-up and the shell's start put in the journal, so a
        // test sees its own accesses alone.
        Sim_Isp_Test_Journal_Clear();
    }
    void TearDown() override
    {
        if (hw != nullptr) ISP_Hw_If_Release(&hw);
        HwIfTest::TearDown();
    }
    // The register-bus entries that reached the simulated ISP since the last clear.
    static std::vector<sim_isp_cmd_entry_t> Register_Accesses()
    {
        // Batches of another bus, such as the I2C ones, are passed over; the entries of the others
        // are joined in journal order, so a test can check the sequence of accesses.
        std::vector<sim_isp_cmd_entry_t> out;
        for (const sim_isp_apply_rec_t &r : Sim_Isp_Test_Journal())
            if (r.bus == CMD_BUS_AHB) out.insert(out.end(), r.entries.begin(), r.entries.end());
        return out;
    }
};

// The cases share one register file, so their order counts: 0x30000000 reads 0 before the write
// case and 1 after it. The addresses sit on the edges of the ranges: 0x40000000 and 0x7fffffff are
// refused both ways, and writes are refused at 0x2fffffff but taken at 0x30000000 and 0x80000000.
TEST_F(DebugShell, RegisterReadsAndWritesKeepTheAddressRules)
{
    ISP_Write_Register(0x3F000000, 0x1234);
    Sim_Isp_Test_Journal_Clear();
    struct Case {
        const char *line;
        const char *out;
        std::vector<std::pair<u32, u32>> accesses;  // (access, address) that reached the register file
    } cases[] = {
        {"r 0x83c000dc", "  Read Reg[0x83c000dc] = 0x2(2).\n$", {{CMD_ACCESS_READ, 0x83C000DC}}},
        {"r 0x40000000", "invalid address to read.", {}},
        {"r 0x7fffffff", "invalid address to read.", {}},
        {"r 0x3f000000", "  Read Reg[0x3f000000] = 0x1234(4660).\n$", {{CMD_ACCESS_READ, 0x3F000000}}},
        {"r  0x30000000", "  Input address error!", {}},
        {"r", "  Input address error!", {}},
        {"r 0x183c000dc", "  Input address error!", {}},  // beyond 32 bits: never a wrapped address
        {"xyz r 0x30000000", "  Read Reg[0x30000000] = 0x0(0).\n$", {{CMD_ACCESS_READ, 0x30000000}}},
        {"w 0x2fffffff 1", " This addr isn't allowed to write.", {}},
        {"w 0x40000000 1", "invalid address to write.", {}},
        {"w 0x7fffffff 1", "invalid address to write.", {}},
        {"w 0x30000000 1", "  Set Reg[30000000] = 1(1).\n", {{CMD_ACCESS_WRITE, 0x30000000}}},
        {"w 0x80000000 1", "  Set Reg[80000000] = 1(1).\n", {{CMD_ACCESS_WRITE, 0x80000000}}},
        {"w 0x30000000", "  Input data error!", {}},
        {"w 0x30000000 1z", "  Input data error!", {}},
        {"w zz 1", "  Input address error!", {}},
        // Accesses the driver refuses (unaligned) are reported as failures, with no value.
        {"r 0x30000001", "  Read Reg[0x30000001] failed (-22).\n$", {}},
        {"w 0x30000001 1", "  Set Reg[30000001] = 1(1) failed (-22).\n", {}},
        // Several commands on one line, unknown words passed over.
        {"r 0x30000000 foo w 0x30000004 5",
         "  Read Reg[0x30000000] = 0x1(1).\n$  Set Reg[30000004] = 5(5).\n",
         {{CMD_ACCESS_READ, 0x30000000}, {CMD_ACCESS_WRITE, 0x30000004}}},
        {"nothing here", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        Sim_Isp_Test_Journal_Clear();
        EXPECT_EQ(Run_Line(c.line), c.out);
        std::vector<std::pair<u32, u32>> got;
        for (const sim_isp_cmd_entry_t &e : Register_Accesses()) got.emplace_back(e.access, e.regAddr);
        EXPECT_EQ(got, c.accesses);
        // The line is cleared after it ran.
        EXPECT_EQ(gpCmdBuf->count, 0);
        EXPECT_EQ(gpCmdBuf->parsePos, 0);
        EXPECT_EQ(std::string(gpCmdBuf->data), "");
    }
    EXPECT_EQ(Sim_Isp_Test_Reg(0x30000000), 1u);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x80000000), 1u);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x30000004), 5u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(parse_cmd(nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " parse_cmd(): Input buffer error!");
}

// The codes are each handler's own: w gives -1 for the address and -2 for the data, while st gives
// -1, -2, -1 and -2 for its four arguments in turn.
TEST_F(DebugShell, HandlerResultsForMissingArguments)
{
    struct Case {
        const char *name, *args;
        s32 want;
        const char *out;
    } cases[] = {
        {"r", "", -1, "  Input address error!"},
        {"w", "", -1, "  Input address error!"},
        {"w", "0x30000000", -2, "  Input data error!"},
        {"st", "", -1, "Err:   Input CmdID error!"},
        {"st", " 1", -2, "Err:   Input Argv1 error!"},
        {"st", " 1 2", -1, "Err:   Input Argv2 error!"},
        {"st", " 1 2 3", -2, "Err:   Input Argv3 error!"},
        {"iicra16d8", " 0x1a", -1, "  Please specify i2c slave ID and read address!\r"},
        {"iicra16d16", "", -1, "  Please specify i2c slave ID and read address!\r"},
        {"iicwa16d8", " 0x1a 0x3024", -1, "  Please specify i2c slave ID, address and write data!\r"},
        {"iicwa16d16", " 0x1a", -1, "  Please specify i2c slave ID, address and write data!\r"},
        {"iicra16d8", " 0x1a 0x311a q", -1, "  Please specify i2c slave ID and read address!\r"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << c.args);
        auto [rc, out] = Run_Cmd(c.name, c.args);
        EXPECT_EQ(rc, c.want);
        EXPECT_EQ(out, c.out);
    }
    // A handler has to read its arguments before it touches the hardware, or a command with a
    // missing last argument would show up here as an access.
    EXPECT_TRUE(Register_Accesses().empty());
    EXPECT_TRUE(Sim_Sensor_Test_Writes(0, 0x1A).empty());
}

TEST_F(DebugShell, FieldSetWritesOnlyTheFieldOfAnIspRegister)
{
    ISP_Write_Register(0x83C01010, 0xA5A5A5A5);
    EXPECT_EQ(Run_Line("st 0x83c01010 0xff 8 0x12"), "  CmdSet ID(83c01010) 255 8 18\n");
    // The mask is moved up by 8 bits, so 0xff << 8 selects the third hex pair: a5 becomes 12 and
    // the other three pairs stay a5.
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C01010), 0xA5A512A5u);
    // The shift counts modulo 32.
    EXPECT_EQ(Run_Line("st 0x83c01010 0xf 36 0x3"), "  CmdSet ID(83c01010) 15 36 3\n");
    // 36 modulo 32 is 4, so the low byte a5 becomes 35; a shift taken as it stands would be
    // undefined in C++ for a 32-bit value.
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C01010), 0xA5A51235u);

    Sim_Isp_Test_Journal_Clear();
    // 0x12 does not fit the mask 0xf, and the next two addresses lie above and below the field
    // range. The printed line is the same as for a set that works, so the refusal shows in the log
    // and in the absent write.
    EXPECT_EQ(Run_Line("st 0x83c01010 0xf 0 0x12"), "  CmdSet ID(83c01010) 15 0 18\n");
    EXPECT_EQ(Run_Line("st 0x83d00000 1 0 1"), "  CmdSet ID(83d00000) 1 0 1\n");
    EXPECT_EQ(Run_Line("st 0x83bffffc 1 0 1"), "  CmdSet ID(83bffffc) 1 0 1\n");
    for (const sim_isp_cmd_entry_t &e : Register_Accesses()) EXPECT_NE(e.access, (u32)CMD_ACCESS_WRITE);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C01010), 0xA5A51235u);
    EXPECT_FALSE(Sim_Isp_Test_Reg_Written(0x83D00000));
    const std::string log = Log_Text();
    EXPECT_NE(log.find("Isp_Set_Field set to 0x12 is error, data mask is 0xf !!!!!!!!!!!!!!!!  "), std::string::npos);
    EXPECT_NE(log.find("Isp_Set_Field set to 0x83d00000 is error, addr is out of range 83c02000 !!!!!!!!!!!!!!!!  "),
              std::string::npos);
    EXPECT_NE(log.find("Isp_Set_Field set to 0x83bffffc is error, addr is out of range"), std::string::npos);
    // The last word of the range is still a field register.
    EXPECT_EQ(Isp_Set_Field(0x83C02000, 0x1, 31, 1), 0);
    EXPECT_EQ(Sim_Isp_Test_Reg(0x83C02000), 0x80000000u);
}

TEST_F(DebugShell, I2cCommandsReachTheCurrentCamerasSensor)
{
    EXPECT_EQ(Run_Line("iicra16d8 0x1a 0x311a"), "Read: Reg[0x311a]=0xe0 on i2c slave 0x1a.\r\n");
    EXPECT_EQ(Run_Line("iicwa16d8 0x1a 0x3024 0x5a"), "Write: Reg[0x3024]=0x5a on i2c slave 0x1a.\r\n");
    auto writes = Sim_Sensor_Test_Writes(0, 0x1A);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].regAddr, 0x3024u);
    EXPECT_EQ(writes[0].value, 0x5Au);
    // The slave id and address are cut to 8 and 16 bits, the data to the item's width.
    EXPECT_EQ(Run_Line("iicra16d8 0x11a 0x1311a"), "Read: Reg[0x311a]=0xe0 on i2c slave 0x1a.\r\n");
    EXPECT_EQ(Run_Line("iicwa16d8 0x1a 0x3024 0x1a5"), "Write: Reg[0x3024]=0xa5 on i2c slave 0x1a.\r\n");
    EXPECT_EQ(Sim_Sensor_Test_Writes(0, 0x1A).back().value, 0xA5u);

    // A 16-bit data item goes out as such; the 8-bit model does not acknowledge it, and the
    // shell reports the failure.
    Sim_Isp_Test_Journal_Clear();
    EXPECT_EQ(Run_Line("iicwa16d16 0x1a 0x3040 0x1234"),
              "Write: Reg[0x3040]=0x1234 on i2c slave 0x1a failed (-5).\r\n");
    const auto journal = Sim_Isp_Test_Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].bus, (u32)CMD_BUS_I2C);
    EXPECT_NE(journal[0].result, 0);
    ASSERT_GE(journal[0].raw.size(), CMD_BUF_HEADER_SIZE + sizeof(cmd_i2c_setting_t));
    cmd_i2c_setting_t item;
    memcpy(&item, journal[0].raw.data() + CMD_BUF_HEADER_SIZE, sizeof item);
    EXPECT_EQ(item.slaveAddr, 0x1Au);
    EXPECT_EQ(item.addrBytes, 2u);
    EXPECT_EQ(item.dataBytes, 2u);
    EXPECT_EQ(item.regAddr, 0x3040u);
    EXPECT_EQ(item.value, 0x1234u);
    EXPECT_EQ(Sim_Sensor_Test_Writes(0, 0x1A).size(), 2u);  // nothing new acknowledged

    // Reads nobody acknowledges print no value: a slave that is not there, a 16-bit read of the
    // 8-bit model.
    struct Case {
        const char *line, *out;
        s32 rc;
    } unanswered[] = {
        {"iicra16d8 0x50 0x311a", "Read: Reg[0x311a] on i2c slave 0x50 failed (-5).\r\n", -1},
        {"iicra16d16 0x1a 0x311a", "Read: Reg[0x311a] on i2c slave 0x1a failed (-5).\r\n", -1},
        {"iicwa16d8 0x50 0x3024 0x5a", "Write: Reg[0x3024]=0x5a on i2c slave 0x50 failed (-5).\r\n", -1},
    };
    // These go through Run_Cmd because parse_cmd does not pass on the handler's result. The line
    // is split at the first space, which stays with the arguments as it would on a typed line.
    for (const Case &c : unanswered) {
        SCOPED_TRACE(c.line);
        const std::string line = c.line;
        const std::string name = line.substr(0, line.find(' '));
        auto [rc, out] = Run_Cmd(name.c_str(), line.substr(name.size()).c_str());
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(out, c.out);
    }
}

TEST_F(DebugShell, HelpTextsFollowTheTable)
{
    // resize pads the name with spaces to 10, the longest name in the table: h gets nine. The
    // group column needs none, as system is the longest group.
    auto row = [](const char *name, const char *brief) {
        std::string n = name;
        n.resize(10, ' ');
        return "\n  " + n + "  system  " + brief;
    };
    const std::string rd = "Read a byte from specified i2c slave and address(16-bit)";
    const std::string wr = "Write by I2C bus to specified slave,address(16-bit) and data";
    const std::string all = row("h", "Query command syntax") + row("iicra16d16", rd.c_str()) +
                            row("iicra16d8", rd.c_str()) + row("iicwa16d16", wr.c_str()) +
                            row("iicwa16d8", wr.c_str()) +
                            row("r", "Read a 32-bit data out from the specified address") +
                            row("st", "Set reg field and debug cmd") +
                            row("w", "Write a 32-bit data to the specified address");
    const std::string start = "help_cmd line=374\n";
    const std::string allList = start + k_header + all + "\n" + "\n>>>> List ends, total 8 commands.\n";
    struct Case {
        const char *args;
        // 1 for a printed list or detail view, 0 for a bare -f, which asks for a group, -3 for
        // arguments that do not parse and -4 for no match. A pattern with * prints the table
        // header even when nothing matches; the exact name R does not.
        s32 want;
        std::string out;
    } cases[] = {
        {"", 1, allList},
        {" -f sys*", 1, allList},
        {" -f system", 1, allList},
        {" -u 0", 1, allList},
        {" -u", 1, allList},
        {" -f *y*", 1, allList},
        {" *", 1, allList},
        {" r", 1,
         start + "  Description: Read a 32-bit data out from the specified address\n\n  Syntax: r <Addr>\n   \n"
                 "  <Addr>: Register or memory address.\n\n"},
        {" iic*", 1,
         start + k_header + row("iicra16d16", rd.c_str()) + row("iicra16d8", rd.c_str()) +
             row("iicwa16d16", wr.c_str()) + row("iicwa16d8", wr.c_str()) + "\n" +
             "\n>>>> List ends, total 4 commands.\n"},
        {" *16*", 1,
         start + k_header + row("iicra16d16", rd.c_str()) + row("iicra16d8", rd.c_str()) +
             row("iicwa16d16", wr.c_str()) + row("iicwa16d8", wr.c_str()) + "\n" +
             "\n>>>> List ends, total 4 commands.\n"},
        {" *i2c*", -4, start + k_header + "\n\n  Command NOT found!"},
        {" -u 7", -4, start + k_header + "\n\n  Command NOT found!"},
        {" -f video", -4, start + k_header + "\n\n  Command NOT found!"},
        {" R", -4, start + "\n\n  Command NOT found!"},  // exact names compare case by case
        {" -f", 0, start + "  Please specify one function group name as listed below:    system\n\n"},
        {" r w", -3, start + "  Parameter error! Please run \"h h\" for syntax."},
        {" -u x", -3, start + "  Parameter error! Please run \"h h\" for syntax."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "h" << c.args);
        auto [rc, out] = Run_Cmd("h", c.args);
        EXPECT_EQ(rc, c.want);
        EXPECT_EQ(out, c.out);
    }
    // A name pattern with a group filter: the detail view of the one row.
    auto [rc, out] = Run_Cmd("h", " -f sys* h");
    EXPECT_EQ(rc, 1);
    // rfind from position 0 can match at the start alone, so this tests the beginning of the text;
    // the end is tested next and the middle not at all.
    EXPECT_EQ(out.rfind(start + "  Description: Query command syntax\n\n  Syntax: h [-f <FuncGrp>] [-u <OwnerId>] "
                        "[[*]CmdName[*]]\n   \n  [-f <FuncGrp>]:  To specify function group",
                        0),
              0u);
    EXPECT_EQ(out.substr(out.size() - 49), "[[*]CmdName[*]]: Command name, '*' can be used.\n\n");
    // Through the line parser, as typed.
    EXPECT_EQ(Run_Line("h"), allList);
}
