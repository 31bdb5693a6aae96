// The file service under the simulation's root: listing, names, modes, reads and writes through
// burst-buffer windows, repeats, and names or windows that would reach outside.
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "device_test_support.h"
#include "test_env.h"

namespace fs = std::filesystem;

namespace {

// Gives each test an empty mnt folder on the real disk. File() sends one request and leaves its
// answer in m_sent for Status() and the Word() checks; the next File() call replaces it, so an
// answer must be checked or copied before sending again. Word 0 of an answer is the sub-command
// plus one (5 gives 6, 11 gives 12). A file opened by one request stays open for the following
// ones.
class FileService : public DeviceTest {
protected:
    fs::path root;
    fs::path mnt;
    // Fresh requests count up from 1001. Tests that resend a request pick 2000, 3000 or 4000 by
    // hand, away from this counter, because a reused id makes the service treat the request as a
    // repeat.
    u32 id = 1000;

    void SetUp() override
    {
        DeviceTest::SetUp();
        root = fs::path(Test_Env_Dir()) / "simroot";
        mnt = root / "mnt";
        fs::remove_all(mnt);
        fs::create_directories(mnt);
        // Tests later expect these names not to exist outside mnt, so a leftover from an earlier
        // run would fail them.
        fs::remove(root / "x");
        fs::remove(root / "pct.bin");
    }
    void TearDown() override
    {
        // Zero restores the default limit; a small one left set would refuse writes in later
        // tests.
        CmdFileSetSizeLimit(0);
        DeviceTest::TearDown();
    }
    void Put_File(const std::string &name, const std::vector<u8> &bytes)
    {
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before the next request. An existing file is replaced, not appended to.
        std::ofstream(mnt / name, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    }
    std::vector<u8> File_Bytes(const std::string &name)
    {
        std::ifstream in(mnt / name, std::ios::binary);
        return std::vector<u8>(std::istreambuf_iterator<char>(in), {});
    }
    // A file request with words w1..w5 and a name; its answer (or none) and what was printed.
    std::string File(u32 sub, const std::vector<u32> &w, const std::string &name = "", u32 reqId = 0)
    {
        // The sub-command is word 0. When there is a name, zeros fill the request up to four words
        // so that the name follows word 3; without one it stays short, so a close is the single
        // word 11.
        std::vector<u32> words = {sub};
        words.insert(words.end(), w.begin(), w.end());
        while (words.size() < 4 && !name.empty()) words.push_back(0);
        return Pass({Request(23, reqId != 0 ? reqId : ++id, words, std::vector<u8>(name.begin(), name.end()))});
    }
    // Anything but exactly one answer gives -99, which no test expects, so a missing or doubled
    // answer fails the comparison instead of reading a wrong element.
    s32 Status() const { return m_sent.size() == 1 ? static_cast<s32>(m_sent[0].Word(1)) : -99; }
    std::string Open(const std::string &name, u32 mode) { return File(5, {7, mode, 0}, name); }
};

TEST_F(FileService, ListsTheRootWhateverDirectoryIsNamed)
{
    Put_File("a.bin", Pattern(40, 1));
    Put_File("b.txt", Pattern(3, 2));
    std::string out = File(1, {7, 0, 0}, "logs");
    EXPECT_NE(out.find("open dir1 logs\n"), std::string::npos);
    EXPECT_NE(out.find("open dir2 /mnt\n"), std::string::npos);
    ASSERT_EQ(m_sent.size(), 1u);
    EXPECT_EQ(m_sent[0].cmdId, 24u);
    EXPECT_EQ(m_sent[0].Word(0), 2u);
    EXPECT_EQ(Status(), 1);
    EXPECT_EQ(m_sent[0].Bytes(16), (std::vector<u8>{'l', 'o', 'g', 's'}));

    std::map<std::string, std::vector<u8>> items;
    // Status 1 brings an item and status 2 ends the list. Four entries need five requests; the
    // bound stops a list that never ends.
    for (u32 i = 0; i < 10; i++) {
        File(3, {0, i});
        ASSERT_EQ(m_sent.size(), 1u);
        EXPECT_EQ(m_sent[0].Word(3), i);
        if (Status() == 2) break;
        ASSERT_EQ(Status(), 1);
        std::vector<u8> item = m_sent[0].Bytes(16);
        ASSERT_GE(item.size(), 10u);
        std::string name(reinterpret_cast<const char *>(item.data() + 8));
        // Eight bytes of size, time and date, the name, then two more bytes: a.bin gives 8 + 5 + 2
        // = 15.
        EXPECT_EQ(item.size(), 8 + name.size() + 2);
        items[name] = item;
    }
    ASSERT_EQ(items.size(), 4u);
    for (const char *dot : {".", ".."}) EXPECT_EQ(std::vector<u8>(items[dot].begin(), items[dot].begin() + 8), std::vector<u8>(8, 0));
    EXPECT_EQ(Get_Le32(items["a.bin"].data()), 40u);
    EXPECT_EQ(Get_Le32(items["b.txt"].data()), 3u);
    EXPECT_NE(Get_Le32(items["a.bin"].data() + 4), 0u);
}

TEST_F(FileService, TimeAndDateWordsComeFromTheModificationTimeInUtc)
{
    // 2025-03-14 13:45:26 UTC.
    const time_t when = 1741959926;
    u16 t = 0, d = 0;
    CmdFileTimeWords(when, &t, &d);
    // Hour in the top 5 bits, minute in the next 6, seconds halved in the low 5: 13, 45 and 26 / 2
    // = 13 give 0x6DAD.
    EXPECT_EQ(t, 0x6DADu);
    // Year in 7 bits, month in 4, day in 5. The year counts from 1900, not from 1980 as in FAT
    // dates: 125, 3 and 14 give 0xFA6E.
    EXPECT_EQ(d, 0xFA6Eu);
    Put_File("t.bin", {1});
    struct timeval tv[2] = {{when, 0}, {when, 0}};
    // Set after the file is written, since writing would move the modification time again.
    ASSERT_EQ(utimes((mnt / "t.bin").c_str(), tv), 0);
    File(1, {7, 0, 0}, "x");
    for (u32 i = 0; i < 5; i++) {
        File(3, {0, i});
        std::vector<u8> item = m_sent[0].Bytes(16);
        if (Status() == 1 && std::string(reinterpret_cast<const char *>(item.data() + 8)) == "t.bin") {
            EXPECT_EQ(item[4] | (item[5] << 8), 0x6DAD);
            EXPECT_EQ(item[6] | (item[7] << 8), 0xFA6E);
            return;
        }
    }
    ADD_FAILURE() << "t.bin not listed";
}

TEST_F(FileService, NamesAndModes)
{
    Put_File("old.bin", Pattern(10, 1));
    struct Case {
        const char *what;
        std::string name;
        u32 mode;
        s32 status;
        u32 size;
        const char *printed;
    } cases[] = {
        {"19 characters", "abcdefghijklmno.bin", 1, 1, 0, "sd_openfile ptFile->pucName=/mnt/abcdefghijklmno.bin ucMode=w+\n"},
        {"20 characters", "abcdefghijklmnop.bin", 1, -1, 0,
         "Input file name too long! 8.3 format required. 20 <> 19(Max)\r\n"},
        {"no name", "", 1, -1, 0, "No file name specified! 8.3 format required.\r"},
        {"mode 0 reads", "old.bin", 0, 1, 10, "ucMode=r\n"},
        {"mode 5 writes", "old.bin", 5, 1, 0, "ucMode=w\n"},
        {"mode 0 of a missing file", "none.bin", 0, -1, 0, "Open file /mnt/none.bin failed! mode r.\r\n"},
        {"parent", "../x", 1, -1, 0, "Open file /mnt/../x failed! mode w+.\r\n"},
        {"folder", "a/b", 1, -1, 0, "Open file /mnt/a/b failed! mode w+.\r\n"},
        {"dot dot", "..", 1, -1, 0, "Open file /mnt/.. failed! mode w+.\r\n"},
        {"dot", ".", 0, -1, 0, "Open file /mnt/. failed! mode r.\r\n"},
        {"line end", "a\nb", 1, -1, 0, "failed! mode w+.\r\n"},
        {"cut at a zero byte", std::string("z.bin\0../q", 10), 1, 1, 0, "ptFile->pucName=/mnt/z.bin ucMode=w+\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starting from ten bytes makes the expected size of 0 show that the open emptied the
        // file.
        if (std::string(c.what) == "mode 5 writes") Put_File("old.bin", Pattern(10, 1));
        std::string out = Open(c.name, c.mode);
        EXPECT_NE(out.find(c.printed), std::string::npos) << out;
        EXPECT_NE(out.find("CmdOpenFileAck exit\n"), std::string::npos);
        ASSERT_EQ(m_sent.size(), 1u);
        EXPECT_EQ(m_sent[0].Word(0), 6u);
        EXPECT_EQ(Status(), c.status);
        EXPECT_EQ(m_sent[0].Word(3), c.size);
        // Closes the file before the next case. This replaces the answer in m_sent, so it has to
        // come after the checks; when the open was refused, the close has nothing to act on.
        File(11, {});
    }
    // Mode 1 truncates.
    Put_File("old.bin", Pattern(10, 1));
    Open("old.bin", 1);
    EXPECT_EQ(Status(), 1);
    File(11, {});
    EXPECT_EQ(fs::file_size(mnt / "old.bin"), 0u);
    // Nothing appeared outside mnt/.
    EXPECT_FALSE(fs::exists(root / "x"));
    EXPECT_FALSE(fs::exists(root / "q"));
    EXPECT_TRUE(fs::exists(mnt / "z.bin"));
}

TEST_F(FileService, ReadsFillTheWindowOfTheBurstBuffer)
{
    const std::vector<u8> bytes = Pattern(40, 4);
    Put_File("f.bin", bytes);
    Open("f.bin", 0);
    ASSERT_EQ(Status(), 1);
    ASSERT_EQ(m_sent[0].Word(3), 40u);
    struct Case {
        u32 index, count, start, end;
        s32 status;
        // got is the smallest of the count, the window's length and the bytes left in the file:
        // index 30 leaves 40 - 30 = 10, and the window 0x3F000100 to 0x3F000110 cuts 100 to 16.
        // after is the file offset where the read stopped, index + got.
        u32 got, after;
    } cases[] = {
        {0, 100, 0x3F000000, 0x3F001000, 1, 40, 40},
        {30, 100, 0x3F000000, 0x3F001000, 2, 10, 40},
        {0, 100, 0x3F000100, 0x3F000110, 1, 16, 16},
        {0, 0, 0x3F000000, 0x3F001000, 1, 0, 0},
        {0, 100, 0x3F000110, 0x3F000100, -1, 0, 0},
        {0, 100, 0x3EFFFFF0, 0x3F000010, -1, 0, 0},
        {0, 100, 0x3FFFFFF0, 0x40000010, -1, 0, 0},
    };
    // The last three windows are refused: one ends before it starts, the other two cross the burst
    // buffer's edges at 0x3F000000 and 0x40000000.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " " << c.count << " " << std::hex << c.start << "-" << c.end);
        // Covers both places where accepted windows start, so bytes left by an earlier case can't
        // pass for this one's.
        memset(Burst(0x3F000000), 0, 0x200);
        File(7, {0, c.index, c.count, c.start, c.end});
        ASSERT_EQ(m_sent.size(), 1u);
        EXPECT_EQ(m_sent[0].Word(0), 8u);
        EXPECT_EQ(Status(), c.status);
        EXPECT_EQ(m_sent[0].Word(3), c.after);
        EXPECT_EQ(m_sent[0].Word(4), c.got);
        if (c.got > 0) {
            EXPECT_EQ(std::vector<u8>(Burst(c.start), Burst(c.start) + c.got),
                      std::vector<u8>(bytes.begin() + c.index, bytes.begin() + c.index + c.got));
        }
    }
    // Get-item with a file open is refused in its answer.
    File(3, {0, 0});
    EXPECT_EQ(Status(), -1);
}

TEST_F(FileService, WritesTakeTheWindowOnceAndRepeatsGetTheStoredAnswer)
{
    const std::vector<u8> bytes = Pattern(3000, 6);
    memcpy(Burst(0x3F000000), bytes.data(), bytes.size());
    Open("pct.bin", 1);
    ASSERT_EQ(Status(), 1);
    std::string out = File(9, {0, 0, 3000, 0x3F000000, 0x3F000000 + 3000}, "", 2000);
    EXPECT_NE(out.find("sd_write2file(): 0xbb8(3000) bytes written to file /mnt/pct.bin.\r\n"), std::string::npos);
    ASSERT_EQ(m_sent.size(), 1u);
    auto first = m_sent[0];
    EXPECT_EQ(first.Word(0), 10u);
    EXPECT_EQ(Status(), 1);
    EXPECT_EQ(first.Word(3), 3000u);
    EXPECT_EQ(first.Word(4), 3000u);
    // The repeat: the same answer, nothing written again.
    File(9, {0, 0, 3000, 0x3F000000, 0x3F000000 + 3000}, "", 2000);
    ASSERT_EQ(m_sent.size(), 1u);
    EXPECT_EQ(m_sent[0].body, first.body);
    EXPECT_EQ(m_sent[0].pktId, 2000u);
    // The file is still open in the service, so this also requires the written bytes to be visible
    // to other readers before any close.
    EXPECT_EQ(File_Bytes("pct.bin"), bytes);

    // Windows reaching outside the burst buffer and a directory's handle are refused.
    for (auto win : {std::pair<u32, u32>{0x3EFFFFF0, 0x3F000010}, {0x3FFFFFF0, 0x40000010}}) {
        File(9, {0, 0, 100, win.first, win.second});
        EXPECT_EQ(Status(), -1);
    }
    // Listing takes over the handle: what is open now is a directory, so the write and the read
    // below both get -1 and pct.bin keeps its bytes.
    File(1, {7, 0, 0}, "d");
    File(9, {0, 0, 10, 0x3F000000, 0x3F000010});
    EXPECT_EQ(Status(), -1);
    File(7, {0, 0, 10, 0x3F000000, 0x3F000010});
    EXPECT_EQ(Status(), -1);
    EXPECT_EQ(File_Bytes("pct.bin"), bytes);
    EXPECT_FALSE(fs::exists(root / "pct.bin"));
}

// A write index and count come from the network: a write that would make the file larger than
// the limit (64 MiB unless set) writes nothing and is answered with status -1 and no bytes.
TEST_F(FileService, WritesPastTheFileLimitWriteNothing)
{
    memcpy(Burst(0x3F000000), Pattern(64, 2).data(), 64);
    Open("big.bin", 1);
    ASSERT_EQ(Status(), 1);
    struct Case {
        const char *what;
        u64 limit;  // 0: the default
        // A write ends at index plus the smaller of count and window length, and may end exactly
        // at the limit: 4080 + 16 = 4096 fits, 4081 + 16 = 4097 does not. Index 4000 with count
        // 100 fits only because the window cuts it to 16. The first case ends at 2^32, which a
        // 32-bit sum would wrap to 0 and let through.
        u32 index, count, windowEnd;
        s32 status;
        // The file stays open and keeps its size between cases, so their order matters: the third
        // case makes it 4096 and the later ones must not change that.
        u64 sizeAfter;
    } cases[] = {
        {"16 bytes at 4 GiB - 16 (one request, a 4 GiB file)", 0, 0xFFFFFFF0u, 16, 0x3F000010, -1, 0},
        {"16 bytes straddling 64 MiB", 0, (64u << 20) - 8, 16, 0x3F000010, -1, 0},
        {"at the set limit", 4096, 4080, 16, 0x3F000010, 1, 4096},
        {"one byte past it", 4096, 4081, 16, 0x3F000010, -1, 4096},
        {"the count cut to the window fits", 4096, 4000, 100, 0x3F000010, 1, 4096},
        {"an empty window past it", 4096, 5000, 16, 0x3F000000, -1, 4096},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CmdFileSetSizeLimit(c.limit);
        std::string out = File(9, {0, c.index, c.count, 0x3F000000, c.windowEnd});
        ASSERT_EQ(m_sent.size(), 1u);
        EXPECT_EQ(Status(), c.status);
        if (c.status < 0) {
            EXPECT_NE(out.find("runs past the file limit"), std::string::npos) << out;
            EXPECT_EQ(m_sent[0].Word(4), 0u);  // bytes written
            EXPECT_EQ(m_sent[0].Word(3), c.index);
        }
        EXPECT_EQ(fs::file_size(mnt / "big.bin"), c.sizeAfter);
    }
    // The repeat of a refused write gets the refusal again and writes nothing.
    CmdFileSetSizeLimit(0);
    File(9, {0, 0xFFFFFFF0u, 16, 0x3F000000, 0x3F000010}, "", 4000);
    auto first = m_sent.at(0);
    File(9, {0, 0xFFFFFFF0u, 16, 0x3F000000, 0x3F000010}, "", 4000);
    ASSERT_EQ(m_sent.size(), 1u);
    EXPECT_EQ(m_sent[0].body, first.body);
    EXPECT_EQ(fs::file_size(mnt / "big.bin"), 4096u);
}

TEST_F(FileService, CloseIsAnsweredOnceOpenAndItsLostAnswerIsSentAgain)
{
    std::string out = File(11, {});
    EXPECT_EQ(out, "CmdCloseFileAck(): Input buffer empty or file not opened!\r");
    EXPECT_TRUE(m_sent.empty());
    Open("c.bin", 1);
    out = File(11, {}, "", 3000);
    EXPECT_NE(out.find("returun success."), std::string::npos);
    EXPECT_NE(out.find("CmdCloseFileAck exit\n"), std::string::npos);
    ASSERT_EQ(m_sent.size(), 1u);
    auto first = m_sent[0];
    EXPECT_EQ(first.body, Le_Words({12, 1, 0, 0}));
    // The file is closed by now, so a close handled afresh would send nothing, as at the start of
    // this test. Getting an answer shows that the repeat is served from the stored one.
    File(11, {}, "", 3000);
    ASSERT_EQ(m_sent.size(), 1u);
    EXPECT_EQ(m_sent[0].body, first.body);
    EXPECT_EQ(m_sent[0].pktId, 3000u);
    // Read and write need an open file.
    EXPECT_EQ(File(7, {0, 0, 10, 0x3F000000, 0x3F000010}), "CmdReadFileAck(): Input buffer empty or file not opened!\r");
    EXPECT_TRUE(m_sent.empty());
    // An unknown sub-command.
    out = File(4, {});
    EXPECT_NE(out.find("Unknown file command 4 on packet"), std::string::npos);
    ASSERT_EQ(m_sent.size(), 1u);
    // An unknown sub-command is still answered, with all ones in word 0 instead of 4 + 1.
    EXPECT_EQ(m_sent[0].Word(0), 0xFFFFFFFFu);
    EXPECT_EQ(m_sent[0].Word(1), 0xFFFFFFFFu);
}

}  // namespace
