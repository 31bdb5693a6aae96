// Event 0x105 in a running lumacam: the menu file is written once into the program's working
// folder, whatever number of cameras' requests follow.
#include <gtest/gtest.h>

#include <string>

#include "fw_api_cfg.h"
#include "lumacam_e2e.h"
#include "test_build.h"
#include "test_text.h"

TEST(ApiMenuE2e, ReadEventsWriteTheMenuFileOnce)
{
    // The events once the camera's first frame went through its sensor node; the stop once the ISP
    // node has taken up both (the second after the first one's file is done: one thread handles
    // them in turn) and two more results went through the HAL (the one before the last reached the
    // app, which at the stop must have had a frame, however slowly a sanitizer build gets there).
    const run_result r = Run_Lumacam_In_Test(
        "menu", {.args = {"-f", "cmds.txt"},
                 .recordKeep = k_recordKeepShort,
                 // Every group at its most verbose: a sanitizer build on a loaded machine takes minutes.
                 .timeout = std::chrono::seconds(k_realTimeBuild ? 60 : 300),
                 .stages = {{"", "log:levelMask=4444444444444444\n"
                                 "set:camid=0,fps=30,pWidth=1920,pHeight=1080\n"
                                 "start\n"},
                            {", Sensor Node Done!", "evt:camid=0,id=105,dirt=1,data=0\n"
                                                    "evt:camid=0,id=105,dirt=1,data=0\n"},
                            {"evtId = 0x105", "", 2},
                            {"modType = ", ""},
                            {"Result Info", "stop\nexit\n", 2}}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Count_Of(r.out, "[api_rout.cfg] file open scuess"), 1u) << r.out;
    EXPECT_EQ(Count_Of(r.out, "[api_rout.cfg] file open failed"), 0u);
    // The file of this build's menu: the channel line, then every menu line.
    std::string want = std::string(FW_API_CHANNEL_LINE) + "\n";
    for (const char *const *line = g_apiMenu; *line != nullptr; ++line) want += std::string(*line) + "\n";
    EXPECT_EQ(Read_File((r.dir / FW_API_CFG_FILE).string()), want);
}
