// ISP capabilities read from the simulated board's TOP registers: the fields of the two mode
// words, the version check that only the first caller hears about, and the defaults.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "isp/sim_isp_test.h"
#include "isp_caps.h"
#include "isp_hw_buf_allocator.h"
#include "isp_hw_if.h"
#include "log.h"
#include "sim_test.h"
#include "test_text.h"

namespace {

// Fixture for reading the capability record through an acquired hardware interface. A test
// describes its board with Acquire, calls ISP_Get_Capability, then checks the record, the return
// code and the text in caps.log. The read happens once per process, so TearDown resets the
// capability, interface, buffer and log state; otherwise a later test would get the record of an
// earlier board.
class IspCaps : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log_To_Test_File("caps.log", 0x5555555555555ul);
    }
    void TearDown() override
    {
        if (m_hw != nullptr) ISP_Hw_If_Release(&m_hw);
        ISP_Caps_Test_Reset();
        ISP_Hw_If_Test_Reset();
        Isp_Hw_Buf_Test_Reset();
        Log_Test_Reset();
    }
    // The board is described before the interface is acquired on it. A failing ASSERT returns from
    // this helper only, not from the calling test.
    void Acquire(const char *board)
    {
        ASSERT_EQ(Sim_Test_Set_Board_Json(board), 0);
        ASSERT_EQ(ISP_Hw_If_Acquire(&m_hw, 1, 0), 0);
    }
    static std::string Log_Text() { return Log_File_Text("caps.log"); }
    isp_hw_if_t *m_hw = nullptr;
};

}  // namespace

TEST_F(IspCaps, DefaultBoardMatchesAndKeepsTheDefaults)
{
    Acquire("{}");
    isp_caps_t caps;
    // The pattern makes a field that the call leaves unwritten show up as 0xAB bytes instead of
    // passing as 0.
    memset(&caps, 0xAB, sizeof caps);
    ASSERT_EQ(ISP_Get_Capability(&caps), 0);
    EXPECT_EQ(caps.version, 2u);
    EXPECT_EQ(caps.fullPage, 0u);
    EXPECT_EQ(caps.pdtyp, 0u);
    EXPECT_EQ(caps.pdmod, 0u);
    EXPECT_NE(caps.verDate, 0u);
    EXPECT_EQ(caps.hwCapWord1, 0xFFFFFFFFu);
    EXPECT_EQ(caps.hwCapWord2, 0xFFFFFFFFu);
    EXPECT_EQ(caps.hwDelay, 1u);
    EXPECT_EQ(caps.capWord8, 16u);
    EXPECT_EQ(caps.capWord9, 84u);
    EXPECT_EQ(caps.maxWidth, 7680u);
    EXPECT_EQ(caps.maxHeight, 4320u);
    EXPECT_EQ(caps.minWidth, 128u);
    EXPECT_EQ(caps.minHeight, 128u);
    EXPECT_EQ(caps.maxWidth2, 7680u);
    EXPECT_EQ(caps.maxHeight2, 4320u);
    EXPECT_EQ(caps.minWidth2, 128u);
    EXPECT_EQ(caps.minHeight2, 128u);
    EXPECT_EQ(caps.irqOption, 1);
    EXPECT_EQ(caps.singleInterval, 1);
    EXPECT_EQ(caps.FullPageMode, 0);
    EXPECT_EQ(caps.lastDma, 1);
    EXPECT_EQ(caps.offlineCapable, 1);
    EXPECT_EQ(caps.sof_sel, 0);
    // Compares raw bytes, so with the 0xAB fill above it holds only if the whole record was
    // overwritten, any padding included.
    EXPECT_EQ(memcmp(&caps, &g_IspM4Caps, sizeof caps), 0);

    std::string log = Log_Text();
    char line[96];
    snprintf(line, sizeof line, "ISP Ver(2) Date(%x), FullPageMode(0), pdmod(0), pdtyp(0)\n", caps.verDate);
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_NE(log.find(", M4, match(1)\n"), std::string::npos);
    EXPECT_EQ(log.find("Need confirm whether FW and RTL are consistent"), std::string::npos);
}

TEST_F(IspCaps, ModeWordFieldsAndTheFullPageFlag)
{
    // pdmod is bits 0-4, pdtyp bits 5-7 and the page flag bit 8. 0x1A5 is 1 101 00101, giving 1,
    // 5, 5; 255 leaves bit 8 clear and gives 0, 7, 31. The fullPage option sets the flag on top of
    // modeWord, as in the last row.
    struct Case {
        const char *isp;
        u32 fullPage, pdtyp, pdmod;
    } cases[] = {
        {R"({"modeWord":"0x1A5"})", 1, 5, 5},
        {R"({"modeWord":255})", 0, 7, 31},
        {R"({"modeWord":"0x100"})", 1, 0, 0},
        {R"({"modeWord":"0xFFFFFE00"})", 0, 0, 0},  // bits above the page bit are ignored
        {R"({"fullPage":true})", 1, 0, 0},
        {R"({"modeWord":"0x21","fullPage":true})", 1, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.isp);
        Acquire((std::string(R"({"isp":)") + c.isp + "}").c_str());
        isp_caps_t caps = {};
        EXPECT_EQ(ISP_Get_Capability(&caps), 0);
        EXPECT_EQ(caps.fullPage, c.fullPage);
        EXPECT_EQ(caps.pdtyp, c.pdtyp);
        EXPECT_EQ(caps.pdmod, c.pdmod);
        EXPECT_EQ(caps.FullPageMode, c.fullPage);
        // Each case needs a fresh first read, so the loop repeats the teardown itself and also
        // resets the board before the next description.
        ISP_Hw_If_Release(&m_hw);
        ISP_Caps_Test_Reset();
        ISP_Hw_If_Test_Reset();
        Isp_Hw_Buf_Test_Reset();
        Sim_Test_Reset();
    }
}

TEST_F(IspCaps, VersionMismatchIsReportedToTheFirstCallerOnly)
{
    Acquire(R"({"isp":{"version":3,"modeWord":"0x1A5"}})");
    isp_caps_t first = {}, second = {};
    // -22 is -EINVAL. Version 3 differs from the 2 of the default record, yet the fields are still
    // delivered.
    EXPECT_EQ(ISP_Get_Capability(&first), -22);
    EXPECT_EQ(first.version, 3u);
    EXPECT_EQ(first.FullPageMode, 1);  // the record is filled all the same
    const u64 applies = Sim_Isp_Test_Apply_Count();
    // The mismatch remains, but a later caller gets 0; only the version field in the record still
    // tells it.
    EXPECT_EQ(ISP_Get_Capability(&second), 0);
    EXPECT_EQ(Sim_Isp_Test_Apply_Count(), applies);  // read once per process
    EXPECT_EQ(memcmp(&first, &second, sizeof first), 0);
    std::string log = Log_Text();
    EXPECT_EQ(Count_Of(log, "Need confirm whether FW and RTL are consistent"), 1u);
    EXPECT_NE(log.find(", M4, match(0)\n"), std::string::npos);
    EXPECT_NE(log.find("ISP Ver(3) Date("), std::string::npos);
}

TEST_F(IspCaps, NoRecordIsRefusedAndReadsNothing)
{
    Acquire("{}");
    EXPECT_EQ(ISP_Get_Capability(nullptr), -22);
    // The null check comes before any register command, and acquiring the interface has applied
    // none either.
    EXPECT_EQ(Sim_Isp_Test_Apply_Count(), 0u);
    isp_caps_t caps = {};
    EXPECT_EQ(ISP_Get_Capability(&caps), 0);  // the first real read is still to come
    EXPECT_EQ(caps.version, 2u);
}

// Needs no interface, since the board description itself is refused. 256 and -1 fall outside 0 to
// 255, 0x1FFFFFFFF needs 33 bits, and a fraction, a word, a sign, a trailing space, an empty
// string or a boolean is no accepted number.
TEST(IspCapsBoard, BadIspOptionsAreRefused)
{
    for (const char *bad : {R"({"isp":{"version":256}})", R"({"isp":{"version":-1}})", R"({"isp":{"version":1.5}})",
                            R"({"isp":{"version":"two"}})", R"({"isp":{"modeWord":"0x1FFFFFFFF"}})",
                            R"({"isp":{"modeWord":"-1"}})", R"({"isp":{"modeWord":"0x1A5 "}})",
                            R"({"isp":{"modeWord":""}})", R"({"isp":{"modeWord":true}})"}) {
        SCOPED_TRACE(bad);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        EXPECT_NE(Sim_Test_Set_Board_Json(bad), 0);
        std::string msg = testing::internal::GetCapturedStderr() + testing::internal::GetCapturedStdout();
        EXPECT_NE(msg.find("isp."), std::string::npos) << msg;
    }
    // The upper limits are still accepted: 0xFF is 255 and 4294967295 is 0xFFFFFFFF.
    EXPECT_EQ(Sim_Test_Set_Board_Json(R"({"isp":{"version":"0xFF","modeWord":4294967295}})"), 0);
    Sim_Test_Reset();
}
