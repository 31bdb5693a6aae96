// The vi-pipeline files: the listing, the dumps after stream-on with the CSI snapshots in debug
// mode, the reset, and the debug-mode reader.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "cmdr.h"
#include "hw_env_test_support.h"

namespace {

// Paths as the code under test names them. The cases open the real files through Sim_Path, which
// puts the simulated root in front.
const std::string k_listingFile = "/tmp/vi_pipeline.txt";
const std::string k_debugFile = "/tmp/vi_pipeline_debug.txt";
// The full line for slot 0, newline included, so the expected text after n appended dumps is this
// string repeated n times.
const std::string k_imx415Line = "sensorId = 0, dphyIndex = 0, mipiCsiIndex = 0, csidmaIndex = 0\n";

// Replaces whatever the file held. The simulated root must already exist, because an ofstream
// creates no directories.
void Write_Sim_File(const std::string &path, const std::string &text)
{
    std::ofstream out(Sim_Path(path), std::ios::binary | std::ios::trunc);
    out << text;
}

// Records a write in a snapshot section as the CSI controller does.
void Record(csi_snapshot_section_t &section, u32 addr, u32 value)
{
    // count is both the number of recorded pairs and the next free index, so pairs keep the order
    // in which they were recorded.
    section.pairs[section.count++] = csi_snapshot_pair_t{addr, value};
}

class ViPipeline : public HwEnvTest {
protected:
    void SetUp() override
    {
        // The base goes first: it directs the log to the test file and removes listing and debug
        // files left by an earlier case, before the environment is built.
        HwEnvTest::SetUp();
        Build();
    }
    static std::string Listing() { return Read_File(Sim_Path(k_listingFile)); }
};

}  // namespace

TEST_F(ViPipeline, ListingNamesEachProbedSensorsCsiPath)
{
    HW_Env_Export_Vi_Pipeline_To_File();
    EXPECT_EQ(Listing(), k_imx415Line);
    HW_Env_Export_Vi_Pipeline_To_File();  // rewritten, not appended
    EXPECT_EQ(Listing(), k_imx415Line);
}

// Uses the plain fixture because ViPipeline builds the environment in SetUp, which would be too
// early both for choosing the board and for exporting without an environment.
TEST_F(HwEnvTest, TwoProbedSensorsAreListedInSlotOrder)
{
    Board_File("two-imx415.json");
    HW_Env_Export_Vi_Pipeline_To_File();  // nothing without an environment
    // Checks that no file was created at all; an empty one would still open and make good() true.
    EXPECT_FALSE(std::ifstream(Sim_Path(k_listingFile)).good());
    Build();
    HW_Env_Export_Vi_Pipeline_To_File();
    const csi_params_t *csi1 = Load_Imx415_Csi1_Driver();
    char second[128];
    // The expected indices come from the driver's own parameters, so only the format and the slot
    // number are fixed here.
    snprintf(second, sizeof second, "sensorId = 1, dphyIndex = %u, mipiCsiIndex = %u, csidmaIndex = %u\n",
             csi1->phyChannel, csi1->csiIndex, csi1->csiDmaChannel);
    EXPECT_EQ(Read_File(Sim_Path(k_listingFile)), k_imx415Line + second);
}

TEST_F(ViPipeline, FirstDumpAfterResetRewritesLaterOnesAppend)
{
    // The stale line shows that the first dump truncates: had it appended, the listing would begin
    // with "stale".
    Write_Sim_File(k_listingFile, "stale\n");
    HW_Env_Dump_Vi_Pipeline_After_StreamOn(0);
    EXPECT_EQ(Listing(), k_imx415Line);
    HW_Env_Dump_Vi_Pipeline_After_StreamOn(0);
    EXPECT_EQ(Listing(), k_imx415Line + k_imx415Line);

    // Cameras without a probed sensor (copies of slot 0) or out of range dump nothing.
    HW_Env_Dump_Vi_Pipeline_After_StreamOn(1);
    HW_Env_Dump_Vi_Pipeline_After_StreamOn(16);
    EXPECT_EQ(Listing(), k_imx415Line + k_imx415Line);

    HW_Env_Reset_Vi_Pipeline_Dump_State();
    // The reset already leaves the listing empty, before another dump runs.
    EXPECT_EQ(Listing(), "");
    HW_Env_Dump_Vi_Pipeline_After_StreamOn(0);
    EXPECT_EQ(Listing(), k_imx415Line);
}

TEST_F(ViPipeline, DebugModeAppendsTheCameraCsiSnapshots)
{
    // The higher address is recorded first and expected first below, so a dump sorted by address
    // would fail.
    Record(s_vi_dphy_snapshot[0], 0x17000000, 1);
    Record(s_vi_dphy_snapshot[0], 0x142A0B00, 0x210);
    Record(s_vi_dphy_snapshot[1], 0x14300B00, 0x99);  // another PHY: not this camera's
    Record(s_vi_mipicsi_snapshot[0], 0x14280004, 1);
    Record(s_vi_mipicsi_snapshot[1], 0x14290004, 7);
    Record(s_vi_csidma_snapshot[0], 0x142B0104, 0xB000000);

    Write_Sim_File(k_debugFile, "  debug_mode = TRUE\n");
    HW_Env_Dump_Vi_Pipeline_After_StreamOn(0);
    // Addresses and values are expected in lower-case hex without padding: 0x142A0B00 with 0x210
    // reads "0x142a0b00, 0x210". Index 1 entries must not appear.
    EXPECT_EQ(Listing(), k_imx415Line +
                             "\n# dphyIndex_0\n"
                             "0x17000000, 0x1\n"
                             "0x142a0b00, 0x210\n"
                             "# mipiCsiIndex_0\n"
                             "0x14280004, 0x1\n"
                             "# csidmaIndex_0\n"
                             "0x142b0104, 0xb000000\n");

    // Lower-case value: off again; the next dump only appends the listing.
    Write_Sim_File(k_debugFile, "debug_mode = true\n");
    // The snapshot sections are still filled, so their absence from the next dump can only come
    // from the mode being off.
    const std::string before = Listing();
    HW_Env_Dump_Vi_Pipeline_After_StreamOn(0);
    EXPECT_EQ(Listing(), before + k_imx415Line);
}

// The probed camera's link brought up by the CSI controller on the board, then dumped in debug
// mode: the sections hold what that bring-up wrote, in its order.
TEST_F(ViPipeline, DebugDumpAfterARealBringUpShowsItsWrites)
{
    hw_env_t *env = HW_Env_Get_Instance();
    const cam_slot_t &slot = env->slots[0];
    isp_hw_if_t *hw = nullptr;
    ASSERT_EQ(ISP_Hw_If_Acquire(&hw, 1, 0), 0);
    cmdr_create_params_t params = {};
    params.camId = 0;
    params.pHwIf = hw;
    cmdr_t *cmdr = Cmdr_Create(&params);
    ASSERT_NE(cmdr, nullptr);
    csi_ctrl_t *csi = nullptr;
    const csi_ctrl_create_t create = {0, slot.pCsi, cmdr};
    ASSERT_EQ(CSI_Ctrl_Create(&csi, &create), 0);
    ASSERT_EQ(CSI_Ctrl_Query(csi), 0);
    const csi_ctrl_config_t cfg = {slot.pSensor->modes[0].linkRate};
    EXPECT_EQ(Mipi_CSI_Configure(csi, 1, &cfg), 0);
    // Released in reverse order of creation, as the controller was given the cmdr and the cmdr the
    // hardware interface. The dump comes afterwards, so the recorded writes have to outlive the
    // controller.
    EXPECT_EQ(CSI_Ctrl_Destory(&csi), 0);
    Cmdr_Destroy(&cmdr);
    ISP_Hw_If_Release(&hw);

    Write_Sim_File(k_debugFile, "\tdebug_mode=TRUE\n");
    HW_Env_Dump_Vi_Pipeline_After_StreamOn(0);
    const std::string text = Listing();
    // rfind at position 0 tests for a prefix. The PHY writes between this first one and the last
    // one, matched below, are left unchecked.
    ASSERT_EQ(text.rfind(k_imx415Line + "\n# dphyIndex_0\n0x142a0b00, 0x210\n", 0), 0u) << text;
    // One unbroken string from the last PHY write to the end of the DMA section, so an extra,
    // missing or reordered write in the CSI or DMA section fails.
    EXPECT_NE(text.find("0x142a0020, 0x415\n# mipiCsiIndex_0\n"
                        "0x14280004, 0x1\n0x14280008, 0x44\n0x14280050, 0x1010f\n"
                        "0x1428010c, 0x100\n0x14280108, 0x10000\n0x14280100, 0x1\n"
                        "0x1428004c, 0xf38f1\n0x1428005c, 0x11111111\n"
                        "# csidmaIndex_0\n0x142b0104, 0xb000000\n0x142b0004, 0x1\n0x142b0000, 0x1\n"),
              std::string::npos)
        << text;
    // The DMA section closes the file: the routing unit's word is in no section.
    EXPECT_EQ(text.substr(text.size() - 16), "0x142b0000, 0x1\n");
    // Searches the whole text, including the PHY writes that the checks above skip.
    EXPECT_EQ(text.find("0x14270300"), std::string::npos);
}

// Only one of the 4 * 25 = 100 dumps may be the rewriting first one. A second rewrite would lose
// lines and interleaved writes would break them. The lines are identical, so the order of the
// threads does not matter.
TEST_F(ViPipeline, ConcurrentDumpsKeepWholeListings)
{
    constexpr int k_threads = 4, k_dumps = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t)
        threads.emplace_back([] {
            // k_dumps needs no capture: it is a constexpr whose value alone is used.
            for (int i = 0; i < k_dumps; ++i) HW_Env_Dump_Vi_Pipeline_After_StreamOn(0);
        });
    for (auto &th : threads) th.join();
    std::string expected;
    for (int i = 0; i < k_threads * k_dumps; ++i) expected += k_imx415Line;
    EXPECT_EQ(Listing(), expected);
}

// Only the start of the value counts, so "TRUEISH" switches the mode on and "TRU" does not. The
// two long cases sit on either side of the line limit: with HW_ENV_VI_PIPELINE_LINE_MAX characters
// before the key, a reader that cuts lines at the limit must not take the remainder for a new
// line; with one character fewer and a newline, the key does start its own line.
TEST_F(HwEnvTest, DebugModeReaderWantsTheKeyThenTrueInCapitals)
{
    struct Case {
        const char *what;
        std::string text;  // the debug file; absent when it is "-"
        bool on;
    } cases[] = {
        {"no file", "-", false},
        {"leading blanks and tabs", " \t debug_mode = TRUE\n", true},
        {"lower-case value", "debug_mode = true\n", false},
        {"several equals signs and no blanks", "debug_mode==TRUE", true},
        {"more after TRUE", "debug_mode = TRUEISH\n", true},
        {"key after other lines", "# vi pipeline\nother = TRUE\ndebug_mode = TRUE\n", true},
        {"the first key line decides", "debug_mode = FALSE\ndebug_mode = TRUE\n", false},
        {"no key", "mode = TRUE\n", false},
        {"value cut short", "debug_mode = TRU", false},
        {"key inside an overlong line is not a line of its own",
         std::string(HW_ENV_VI_PIPELINE_LINE_MAX, 'x') + "debug_mode = TRUE\n", false},
        {"a line of the longest length still counts",
         std::string(HW_ENV_VI_PIPELINE_LINE_MAX - 1, 'x') + "\ndebug_mode = TRUE\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the "-" case or a failed write would read the text of the case before.
        std::remove(Sim_Path(k_debugFile).c_str());
        Vi_Pipeline_Is_Debug_Mode();  // the simulated root exists from here on
        if (c.text != "-") Write_Sim_File(k_debugFile, c.text);
        EXPECT_EQ(Vi_Pipeline_Is_Debug_Mode(), c.on);
    }
}
