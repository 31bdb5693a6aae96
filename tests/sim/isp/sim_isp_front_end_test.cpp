// What the simulated ISP answers to the front-end blocks: measured line length, frame counters,
// the bus-channel idle handshake, write-one-to-clear status words, the capability words of the
// board, the power-on values of words never written and the register banks of multi-camera
// operation.
#include <gtest/gtest.h>

#include "isp/sim_isp_internal.h"
#include "isp/sim_isp_test.h"
#include "sim_test.h"

namespace {

class SimIspFrontEnd : public ::testing::Test {
protected:
    void SetUp() override { Sim_Test_Reset(); }
    void TearDown() override { Sim_Test_Reset(); }
    static void Board(const char *json) { ASSERT_EQ(Sim_Test_Set_Board_Json(json), 0); }
    // Starts the simulation (the next seam call would do it).
    static void Start() { Sim_Isp_Test_Hold_Rcd(false); }
    static void W(u32 addr, u32 v) { ASSERT_EQ(Sim_Isp_Reg_Write(addr, v), 0); }
    static u32 R(u32 addr)
    {
        u32 v = 0;
        EXPECT_EQ(Sim_Isp_Reg_Read(addr, &v), 0);
        return v;
    }
};

TEST_F(SimIspFrontEnd, LineLengthFollowsTheProgrammedTotalAndPhaseReadsZero)
{
    Start();
    EXPECT_EQ(R(0x83C00B40), (2492u << 16) | 2492u);  // nothing programmed yet
    W(0x83C00AEC, (7840u << 16) | 2560u);
    EXPECT_EQ(R(0x83C00B40), (2560u << 16) | 2560u);
    EXPECT_EQ(R(0x83C00B44), (2560u << 16) | 2560u);
    W(0x83C00B90, 77);
    EXPECT_EQ(R(0x83C00B90), 0u);
}

TEST_F(SimIspFrontEnd, FrameCountersOfTheSelectedChannelAndContextRestartOnZero)
{
    Start();
    EXPECT_EQ(R(0x83C00B84), 0u);
    EXPECT_EQ(R(0x83C000A8), 0u);  // nothing counted until frames flow
    Sim_Isp_Count_Frame(2, 1);
    Sim_Isp_Count_Frame(2, 1);
    Sim_Isp_Count_Frame(0, 0);
    W(0x83C00B68, 1u << 4);  // channel 1
    EXPECT_EQ(R(0x83C00B84), 2u);
    W(0x83C00B68, 0);
    EXPECT_EQ(R(0x83C00B84), 1u);
    W(0x83C00044, (2u << 24) | (2u << 28));  // context 2
    EXPECT_EQ(R(0x83C000A8), 2u);
    EXPECT_EQ(R(0x83C000AC), 2u);
    W(0x83C000A8, 0);
    EXPECT_EQ(R(0x83C000AC), 0u);
    W(0x83C00044, 0);
    EXPECT_EQ(R(0x83C000A8), 1u);  // context 0 kept its count
    W(0x83C00B68, 1u << 4);
    W(0x83C00B84, 0);
    EXPECT_EQ(R(0x83C00B84), 0u);
}

TEST_F(SimIspFrontEnd, IdleHandshakeAnswersUnlessTheFaultHoldsIt)
{
    Start();
    W(0x83C002FC, 0x101);
    W(0x83C0037C, 0x201);
    EXPECT_EQ(R(0x83C002FC), 0x101u);
    EXPECT_EQ(R(0x83C0037C), 0x201u);
    Sim_Isp_Test_Cbc_Never_Idle(true);
    EXPECT_EQ(R(0x83C002FC), 0x100u);
    EXPECT_EQ(R(0x83C0037C), 0x200u);
}

TEST_F(SimIspFrontEnd, BoardFaultKeepsTheHandshakeBusy)
{
    Board(R"({"faults":{"cbcNeverIdle":true}})");
    Start();
    W(0x83C002FC, 1);
    EXPECT_EQ(R(0x83C002FC), 0u);
}

TEST_F(SimIspFrontEnd, InterruptStatusWordsAreWriteOneToClear)
{
    Start();
    for (u32 addr : {0x83C00068u, 0x83C00078u}) {
        SCOPED_TRACE(addr);
        W(addr, 0xFFFFFFFF);
        EXPECT_EQ(R(addr), 0u);
    }
}

TEST_F(SimIspFrontEnd, CapabilityWordsComeFromTheBoard)
{
    Start();
    EXPECT_EQ(R(0x83C000E8), 0xFFFFFFFFu);
    EXPECT_EQ(R(0x83C000EC), 0xFFFFFFFFu);
    Board(R"({"isp":{"capWordA":"0x00400100","capWordB":5}})");
    Start();
    EXPECT_EQ(R(0x83C000E8), 0x00400100u);
    EXPECT_EQ(R(0x83C000EC), 5u);
}

TEST_F(SimIspFrontEnd, BadIspOptionsAreRefused)
{
    for (const char *json : {R"({"isp":{"capWordA":"zz"}})", R"({"isp":{"capWordB":-1}})",
                             R"({"isp":{"sharedRanges":[[5]]}})", R"({"isp":{"sharedRanges":[[9,3]]}})",
                             R"({"faults":{"cbcNeverIdle":1}})", R"({"isp":{"resetValues":[1]}})",
                             R"({"isp":{"resetValues":{"0x12345678":1}}})", R"({"isp":{"resetValues":{"zz":1}}})",
                             R"({"isp":{"resetValues":{"0x83C02238":"q"}}})", R"({"faults":{"pinRegs":{"0x83C02171":0}}})",
                             R"({"faults":{"pinRegs":{"0x83C00004":{"mask":1}}}})", R"({"isp":{"recordStats":1}})",
                             R"({"isp":{"recordEntries":"yes"}})"}) {
        SCOPED_TRACE(json);
        Sim_Test_Reset();
        ASSERT_EQ(Sim_Test_Set_Board_Json(json), 0);
        Start();
        EXPECT_EQ(Sim_Media_Test_Subdev_Path(SIM_SUBDEV_ISP, 0), "") << "the ISP model must not start";
    }
}

TEST_F(SimIspFrontEnd, BankedRangesFollowTheSelectionSharedRangesServeEveryBank)
{
    Start();
    constexpr u32 k_banked = 0x83C00C40;  // a per-context block
    constexpr u32 k_vinWin = 0x83C00AC8;  // VIN serves every context
    W(k_banked, 0xA0);
    W(0x83C00050, 1);
    W(0x83C00048, 1);  // bank 1 open
    W(k_banked, 0xB1);
    W(k_vinWin, 0x1234);
    EXPECT_EQ(R(k_banked), 0xB1u);
    EXPECT_EQ(R(k_vinWin), 0x1234u);
    W(0x83C00048, 2);  // closed: bank 0 again
    EXPECT_EQ(R(k_banked), 0xA0u);
    EXPECT_EQ(R(k_vinWin), 0x1234u);
    EXPECT_EQ(Sim_Isp_Test_Reg_Bank(k_banked, 0), 0xA0u);
    EXPECT_EQ(Sim_Isp_Test_Reg_Bank(k_banked, 1), 0xB1u);
    EXPECT_EQ(Sim_Isp_Test_Reg_Bank(k_vinWin, 1), 0u);  // never written into a bank copy
    W(0x83C00050, 0);
    W(0x83C00048, 1);  // bank 0 selected: the main copy
    EXPECT_EQ(R(k_banked), 0xA0u);
}

// A camera's frames read the bank of the context they run in, whether or not the firmware wrote
// anything there: a word written outside the camera's bracket (bank 0) is not the camera's.
TEST_F(SimIspFrontEnd, ACamerasFramesReadItsContextsBankWrittenOrNot)
{
    Start();
    constexpr u32 k_banked = 0x83C00C40, k_dgnGain = 0x83C011A0, k_vinSync = 0x83C00AE4;
    W(k_banked, 0xA0);   // no bracket open: bank 0
    W(k_dgnGain, 100);
    W(k_vinSync, 1u << 10);  // several contexts share the VIN
    EXPECT_EQ(Sim_Isp_Camera_Reg(0, k_banked), 0xA0u);
    EXPECT_EQ(Sim_Isp_Camera_Reg(1, k_banked), 0u);        // bank 1 never written: its reset value
    EXPECT_EQ(Sim_Isp_Camera_Reg(1, k_dgnGain), 4096u);
    EXPECT_FALSE(Sim_Isp_Camera_Reg_Written(1, k_banked));
    W(0x83C00050, 1);
    W(0x83C00048, 1);  // bank 1 open
    W(k_banked, 0xB1);
    W(0x83C00048, 2);
    EXPECT_EQ(Sim_Isp_Camera_Reg(1, k_banked), 0xB1u);
    EXPECT_EQ(Sim_Isp_Camera_Reg(1, k_dgnGain), 4096u);  // still its own, not bank 0's
    EXPECT_EQ(Sim_Isp_Camera_Reg(0, k_banked), 0xA0u);
    // One context on the VIN: whichever camera runs, it runs in context 0.
    W(k_vinSync, 0);
    EXPECT_EQ(Sim_Isp_Camera_Reg(1, k_banked), 0xA0u);
}

TEST_F(SimIspFrontEnd, WordsNeverWrittenReadTheirPowerOnValueInEveryBank)
{
    Start();
    constexpr u32 k_aacThr = 0x83C02238, k_dgnGain = 0x83C011A0, k_dgnRg = 0x83C011A8, k_dgnBg = 0x83C011AC;
    for (u32 bank = 0; bank < SIM_ISP_BANK_NUM; ++bank) {
        SCOPED_TRACE(bank);
        W(0x83C00050, bank);
        W(0x83C00048, 1);
        EXPECT_EQ(R(k_aacThr), (8u << 20) | 0xFFFFFu);
        EXPECT_EQ(R(k_dgnGain), 4096u);
        EXPECT_EQ(R(k_dgnRg), 256u | 256u << 16);
        EXPECT_EQ(R(k_dgnBg), 256u | 256u << 16);
        EXPECT_EQ(R(0x83C02234), 0u);  // not listed: 0
    }
    // A write replaces the power-on value in its own bank only; 0 is a value like any other.
    W(0x83C00050, 2);
    W(k_aacThr, 0);
    EXPECT_EQ(Sim_Isp_Test_Reg_Bank(k_aacThr, 2), 0u);
    EXPECT_EQ(Sim_Isp_Test_Reg_Bank(k_aacThr, 1), (8u << 20) | 0xFFFFFu);
    EXPECT_EQ(Sim_Isp_Test_Reg_Bank(k_aacThr, 0), (8u << 20) | 0xFFFFFu);
}

TEST_F(SimIspFrontEnd, BoardOverridesAPowerOnValue)
{
    Board(R"({"isp":{"resetValues":{"0x83C02238":0,"83C02234":"0x55"}}})");
    Start();
    EXPECT_EQ(R(0x83C02238), 0u);
    EXPECT_EQ(R(0x83C02234), 0x55u);
    EXPECT_EQ(R(0x83C011A0), 4096u);  // the rest of the table stands
    // The next board starts from the table again.
    Board("{}");
    Start();
    EXPECT_EQ(R(0x83C02238), (8u << 20) | 0xFFFFFu);
}

TEST_F(SimIspFrontEnd, APinnedWordKeepsItsPinWhateverIsWritten)
{
    Board(R"({"faults":{"pinRegs":{"0x83C02170":0,"0x83C02238":"0x5","0x83C00004":{"value":0,"mask":"0x400"}}}})");
    Start();
    W(0x83C02170, 0x41);
    W(0x83C02238, 0);
    W(0x83C02174, 0x12);  // not pinned
    W(0x83C00004, 0xFFF);
    EXPECT_EQ(R(0x83C02170), 0u);
    EXPECT_EQ(R(0x83C02238), 5u);
    EXPECT_EQ(R(0x83C02174), 0x12u);
    EXPECT_EQ(R(0x83C00004), 0xBFFu);  // only the masked bit held
}

TEST_F(SimIspFrontEnd, BoardReplacesTheSharedRanges)
{
    Board(R"({"isp":{"sharedRanges":[["0x83C00C40","0x83C00C5C"],["0x83C00040","0x83C00050"]]}})");
    Start();
    W(0x83C00050, 2);
    W(0x83C00048, 1);
    W(0x83C00C40, 7);      // now shared
    W(0x83C00AC8, 9);      // VIN no longer listed: banked
    EXPECT_EQ(Sim_Isp_Test_Reg_Bank(0x83C00C40, 0), 7u);
    EXPECT_EQ(Sim_Isp_Test_Reg_Bank(0x83C00AC8, 2), 9u);
    EXPECT_EQ(Sim_Isp_Test_Reg_Bank(0x83C00AC8, 0), 0u);
}

}  // namespace
