// The console transport with a pipe on standard input (each case saves and restores its own):
// rates, whole-line reads, the system shell first and the debug shell after it, over-long lines,
// and the descriptor's flags handed back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "hw_if_test_support.h"
#include "niss_uart.h"
#include "ui_uart.h"

namespace {

// Standard input replaced by a pipe for the case; the original put back afterwards.
class ConsoleTest : public HwIfTest {
protected:
    int savedStdin = -1;
    int writeEnd = -1;
    isp_hw_if_t *hw = nullptr;
    niss_t *uart = nullptr;

    void SetUp() override
    {
        HwIfTest::SetUp();
        Log_To_Test_File("niss.log", 0x7777777777777ul);
        savedStdin = dup(STDIN_FILENO);
        ASSERT_GE(savedStdin, 0);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
        close(fds[0]);
        writeEnd = fds[1];
        ASSERT_EQ(ISP_Hw_If_Acquire(&hw, 1, 0), 0);
        uart = Niss_Uart_Get_Instance();
    }
    void TearDown() override
    {
        Niss_Uart_Deinitialize(uart);
        if (hw != nullptr) ISP_Hw_If_Release(&hw);
        if (writeEnd >= 0) close(writeEnd);
        if (savedStdin >= 0) {
            dup2(savedStdin, STDIN_FILENO);
            close(savedStdin);
        }
        HwIfTest::TearDown();
    }
    void Send(const std::string &bytes) const
    {
        ASSERT_EQ(write(writeEnd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Read's result, the length it gave and the caller's text.
    struct read_t {
        s32 rc;
        u32 length;
        std::string text;
    };
    read_t Read() const
    {
        char buf[NISS_READ_BUF_SIZE];
        memset(buf, 0x7E, sizeof buf);
        u32 length = 99;
        const s32 rc = uart->Read(uart, buf, &length);
        std::string text = length > 0 && length <= sizeof buf ? std::string(buf, length) : std::string();
        return {rc, length, text};
    }
    // What Execute printed (the system shell's children included) and its result.
    std::pair<s32, std::string> Execute() const
    {
        testing::internal::CaptureStdout();
        const s32 rc = uart->Execute(uart, 0);
        fflush(stdout);
        return {rc, testing::internal::GetCapturedStdout()};
    }
    static std::string Log() { return Log_File_Text("niss.log"); }
};

// Runs the case body in a fresh folder, then returns to the case's working folder.
struct scoped_folder {
    std::filesystem::path old = std::filesystem::current_path();
    explicit scoped_folder(const std::string &name)
    {
        std::filesystem::create_directory(name);
        std::filesystem::current_path(name);
    }
    ~scoped_folder() { std::filesystem::current_path(old); }
};

}  // namespace

TEST_F(ConsoleTest, RatesAndMissingTransports)
{
    ASSERT_EQ(uart->Initialize(uart), 0);
    EXPECT_EQ(uart->type, 0);
    EXPECT_EQ(uart->Write, nullptr);
    struct Case {
        u32 rate;
        s32 want;
    } cases[] = {
        {115200, RET_NOTHING_TO_DO},  // the rate Initialize set
        {921600, 0}, {921601, -22}, {921600, RET_NOTHING_TO_DO}, {109, -22}, {110, 0}, {0, -22},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(uart->Configure(uart, c.rate), c.want);
    }
    EXPECT_EQ(g_nissUart.baudRate, 110u);
    std::string log = Log();
    EXPECT_NE(log.find("Enter"), std::string::npos);
    EXPECT_NE(log.find("Exit"), std::string::npos);

    char buf[NISS_READ_BUF_SIZE];
    u32 length = 0;
    EXPECT_EQ(Niss_Uart_Initialize(nullptr), -22);
    EXPECT_EQ(Niss_Uart_Deinitialize(nullptr), -22);
    EXPECT_EQ(Niss_Uart_Configure(nullptr, 9600), -22);
    EXPECT_EQ(Niss_Uart_Read(nullptr, buf, &length), -22);
    EXPECT_EQ(Niss_Uart_Read(uart, nullptr, &length), -22);
    EXPECT_EQ(Niss_Uart_Read(uart, buf, nullptr), -22);
    EXPECT_EQ(Niss_Uart_Execute(nullptr, 0), -22);
    EXPECT_EQ(Count_Of(Log(), "err! res = -22"), 7u);
}

TEST_F(ConsoleTest, WholeLinesOnlyAndTheDebugShellGetsWhatTheSystemShellDoesNotKnow)
{
    // Not initialised: nothing is read.
    Send("h\n");
    read_t r = Read();
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.length, 99u);
    ASSERT_EQ(uart->Initialize(uart), 0);

    r = Read();
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.length, 2u);
    EXPECT_EQ(r.text, std::string("h\0", 2));
    EXPECT_EQ(gpCmdBuf->count, 1);
    EXPECT_STREQ(gpCmdBuf->data, "h");
    auto [rc, out] = Execute();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out.rfind("help_cmd line=374\n", 0), 0u);
    EXPECT_NE(out.find("\n>>>> List ends, total 8 commands.\n"), std::string::npos);
    // The line runs once.
    std::tie(rc, out) = Execute();
    EXPECT_EQ(out, "");

    // Nothing waiting: length 0 and nothing to execute.
    r = Read();
    EXPECT_EQ(r.length, 0u);
    std::tie(rc, out) = Execute();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "");

    // A line in two pieces is read once, whole, after its newline.
    Send("r 0x83");
    EXPECT_EQ(Read().length, 0u);
    std::tie(rc, out) = Execute();
    EXPECT_EQ(out, "");
    Send("c000dc\nh");
    r = Read();
    EXPECT_EQ(r.length, 13u);
    EXPECT_EQ(r.text, std::string("r 0x83c000dc\0", 13));
    std::tie(rc, out) = Execute();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "  Read Reg[0x83c000dc] = 0x2(2).\n$");
    // The "h" waits for its newline.
    EXPECT_EQ(Read().length, 0u);
    Send("\n");
    EXPECT_EQ(Read().text, std::string("h\0", 2));
}

TEST_F(ConsoleTest, TheSystemShellTakesTheLinesItKnows)
{
    scoped_folder folder("console_ls");
    { std::ofstream("marker_file") << "x"; }
    ASSERT_EQ(uart->Initialize(uart), 0);
    Send("ls\n");
    ASSERT_EQ(Read().length, 3u);
    auto [rc, out] = Execute();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "marker_file\n");

    // A command that fits runs in the system shell (the line stands twice in 511 characters)...
    const std::string fits = "touch m_" + std::string(234, 'x');
    ASSERT_EQ(fits.size(), 242u);
    Send(fits + "\n");
    ASSERT_EQ(Read().length, 243u);
    std::tie(rc, out) = Execute();
    EXPECT_EQ(out, "");
    EXPECT_TRUE(std::filesystem::exists(fits.substr(6)));
    std::filesystem::remove(fits.substr(6));

    // ...one that does not is never run cut short: the debug shell gets it and knows neither word.
    const std::string tooLong = "touch m_" + std::string(242, 'x');
    ASSERT_EQ(tooLong.size(), 250u);
    Send(tooLong + "\n");
    ASSERT_EQ(Read().length, 251u);
    std::tie(rc, out) = Execute();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out, "");
    size_t files = 0;
    for (const auto &e : std::filesystem::directory_iterator(".")) {
        files++;
        EXPECT_EQ(e.path().filename().string().rfind("m_", 0), std::string::npos) << e.path();
    }
    EXPECT_EQ(files, 1u);  // the marker alone
}

// The debug shell's command names are host programs too (procps installs w): a line that begins
// with one always reaches the debug shell; other words still go to the system shell.
TEST_F(ConsoleTest, TheDebugShellsCommandsNeverGoToTheSystemShell)
{
    scoped_folder folder("console_names");
    // Host programs of every debug-shell name, and of "wx", first on the search path.
    std::filesystem::create_directory("bin");
    for (s32 i = 0; i < UI_CMD_NUM; i++) {
        const std::string name = gpCmdList[i].name;
        std::ofstream("bin/" + name) << "#!/bin/sh\necho host " << name << "\n";
        std::filesystem::permissions("bin/" + name, std::filesystem::perms::owner_all);
    }
    std::ofstream("bin/wx") << "#!/bin/sh\necho host wx\n";
    std::filesystem::permissions("bin/wx", std::filesystem::perms::owner_all);
    const std::string oldPath = getenv("PATH") != nullptr ? getenv("PATH") : "";
    setenv("PATH", (std::filesystem::current_path() / "bin").string().append(":").append(oldPath).c_str(), 1);
    ASSERT_EQ(uart->Initialize(uart), 0);
    struct Case {
        const char *line;
        const char *out;  // what Execute printed
    } cases[] = {
        {"w 0x30000000 5", "  Set Reg[30000000] = 5(5).\n"},
        {" w 0x30000000 6", "  Set Reg[30000000] = 6(6).\n"},
        {"r 0x30000000", "  Read Reg[0x30000000] = 0x6(6).\n$"},
        {"st 0x83c01010 0xff 8 0x12", "  CmdSet ID(83c01010) 255 8 18\n"},
        {"h w", "help_cmd line=374\n  Description: Write a 32-bit data to the specified address\n\n  Syntax: w "
                "<Addr> <Data>\n   \n  <Addr>: Register or memory address.   \n  <Data>: Write data.\n\n"},
        {"wx 1", "host wx\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        Send(std::string(c.line) + "\n");
        ASSERT_GT(Read().length, 0u);
        auto [rc, out] = Execute();
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(out, c.out);
    }
    // The I2C commands too (camera 0's sensor is off: the reads are not acknowledged).
    for (const char *line : {"iicra16d8 0x1a 0x311a", "iicwa16d8 0x1a 0x3024 0x5a", "iicra16d16 0x1a 0x311a",
                             "iicwa16d16 0x1a 0x3024 0x5a"}) {
        SCOPED_TRACE(line);
        Send(std::string(line) + "\n");
        ASSERT_GT(Read().length, 0u);
        auto [rc, out] = Execute();
        EXPECT_EQ(out.find("host"), std::string::npos) << out;
        EXPECT_NE(out.find("i2c slave 0x1a"), std::string::npos) << out;
    }
    setenv("PATH", oldPath.c_str(), 1);
}

TEST_F(ConsoleTest, OverLongLinesAreRefusedWholeAndTheNextLineIsRead)
{
    ASSERT_EQ(uart->Initialize(uart), 0);
    const std::string longest = "r" + std::string(253, 'y');  // 254 characters: fits with its zero
    Send(longest + "\n");
    read_t r = Read();
    EXPECT_EQ(r.length, 255u);
    EXPECT_EQ(r.text, longest + std::string("\0", 1));

    // 255 and 300 characters, each followed by a good line; the long ones are skipped to their newline,
    // also when they arrive in pieces.
    Send(std::string(255, 'a') + "\nh\n" + std::string(200, 'b'));
    r = Read();
    EXPECT_EQ(r.text, std::string("h\0", 2));
    EXPECT_EQ(gpCmdBuf->count, 1);
    EXPECT_EQ(Read().length, 0u);
    Send(std::string(100, 'b') + "\nr 0x83c000dc\n");
    r = Read();
    EXPECT_EQ(r.length, 13u);
    EXPECT_EQ(std::string(gpCmdBuf->data), "r 0x83c000dc");
    EXPECT_EQ(Count_Of(Log(), "console line longer than 254 characters refused"), 2u);
}

TEST_F(ConsoleTest, DeinitializeHandsBackTheFlagsAndTheByteFunctions)
{
    const int before = fcntl(STDIN_FILENO, F_GETFL);
    ASSERT_EQ(before & O_NONBLOCK, 0);
    ASSERT_EQ(uart->Initialize(uart), 0);
    EXPECT_NE(fcntl(STDIN_FILENO, F_GETFL) & O_NONBLOCK, 0);
    // A second Initialize does not take the non-blocking flags for the ones to restore.
    ASSERT_EQ(uart->Initialize(uart), 0);
    EXPECT_EQ(g_nissUart.Recv_Byte, Niss_Uart_Recv_Byte);
    EXPECT_EQ(g_nissUart.Send_Byte, Niss_Uart_Send_Byte);

    u8 byte = 0;
    EXPECT_EQ(Niss_Uart_Recv_Byte(&byte), RET_NOTHING_TO_DO);  // nothing waiting
    Send(std::string("\x80" "a", 2));
    EXPECT_EQ(Niss_Uart_Recv_Byte(&byte), RET_NOTHING_TO_DO);
    EXPECT_EQ(Niss_Uart_Recv_Byte(&byte), 0);
    EXPECT_EQ(byte, 'a');
    EXPECT_EQ(Niss_Uart_Send_Byte('a'), -19);
    char expect[64];
    snprintf(expect, sizeof expect, "pNissUart %p , uart is uninitialized", static_cast<void *>(&g_nissUart));
    EXPECT_NE(Log().find(expect), std::string::npos);

    EXPECT_EQ(uart->Deinitialize(uart), 0);
    EXPECT_EQ(fcntl(STDIN_FILENO, F_GETFL), before);
    snprintf(expect, sizeof expect, "pNissUart %p ", static_cast<void *>(&g_nissUart));
    EXPECT_NE(Log().find(expect), std::string::npos);
    // Deinitialized: Read takes nothing (it would block now).
    Send("h\n");
    EXPECT_EQ(Read().length, 99u);
}
