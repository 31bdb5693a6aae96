// The usage text printed by -h.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app_config.h"

namespace {

// Checks g_usage for its shape, for the order of its fixed fragments and for its numbered list of
// ISP modules. Lines_Of splits the text at line ends for the shape test. The other tests search
// the whole text, and where order matters they carry the position of the last hit into the next
// search. The tests share no state beyond the text itself.
std::vector<std::string> Lines_Of(const char *text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline gives no extra empty line for a line end at the very end of the text, so the split
    // cannot show one; the shape test looks at the raw last character for that.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Usage, EveryLineIs93ColumnsAndTheBlockIsFramedByDashes)
{
    std::vector<std::string> lines = Lines_Of(g_usage);
    // Has to be an ASSERT: front() and back() below must not run on an empty vector.
    ASSERT_GT(lines.size(), 60u);
    for (size_t i = 0; i < lines.size(); i++) EXPECT_EQ(lines[i].size(), 93u) << "line " << i << ": " << lines[i];
    EXPECT_EQ(lines.front(), std::string(93, '-'));
    EXPECT_EQ(lines.back(), std::string(93, '-'));
    EXPECT_NE(std::string(g_usage).back(), '\n');  // puts adds the last line end
}

TEST(Usage, HoldsTheFixedFragmentsInOrder)
{
    const std::string text = g_usage;
    const char *fragments[] = {
        "Usage: lumacam  [options]",
        "-h               print help usage",
        "-g               enabled debug mode for signal monitor",
        "-f [filename]    load commands from file",
        "-d               set qor_drm dev id [valid value: 0 - 4]",
        "-p               set qor_drm plane cnt [valid value: 1 - 4]",
        "Commands List:",
        "2 (manual white balance: evt ids 40401-40403 write R, G, B, 256 = 1.0,",
        "256 - 3072, the automatic gains' limit)",
        "set:camid=0,fps=30,pWidth=1920,pHeight=1080",
        "set:camid=0,fps=15,pWidth=1920,pHeight=1080,vWidth=1920,vHeight=1080,vFmt=NV12",
        "0x3333333333333333",
        "LOG_GROUP_APP",
        "LOG_GROUP_STTEST",
        "LOG_LEVEL_NULL",
        "LOG_LEVEL_TRACE",
        "LOG_ISP_GROUP_AEC",
        "LOG_ISP_GROUP_AF",
        "DUMP_GROUP_3A",
        "evt:camid=0,type=0,id=0,dirt=0,data=1",
    };
    size_t pos = 0;
    for (const char *f : fragments) {
        // Starting from the last hit turns a search for presence into a check of order. A miss
        // must end the test, since pos would otherwise become npos and make the later fragments
        // fail too.
        size_t at = text.find(f, pos);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << f;
        pos = at;
    }
    // Each key of a command on a line of its own: four blanks, an at sign, the key.
    for (const char *key : {"camid", "fps", "pWidth", "pHeight", "vWidth", "vHeight", "vFmt", "hdr", "aecMode",
                            "awbMode", "afMode", "senTestMode", "maxSenGain", "dumpIspInitReg", "ddrOffline",
                            "ddrOfflineProcNum", "ddrOfflineImgType", "levelMask", "ispMask", "sw3aMask",
                            "logSimple", "logPath", "tracePath", "syncInterval", "showFps", "baudRate", "analysis",
                            "num", "period", "type", "id", "dirt", "data", "time"}) {
        // The blank after the key keeps a longer key from standing in for a shorter one:
        // "@ddrOfflineProcNum" does not satisfy "@ddrOffline ". Order is not checked here, and one
        // hit is enough for a key that several commands share.
        EXPECT_NE(text.find(std::string("\n    @") + key + " "), std::string::npos) << key;
    }
}

TEST(Usage, ListsThe51IspModulesByBitNumber)
{
    const char *modules[] = {"STATS", "ADB",  "BLC",  "CAC",  "CBC",  "CCM",  "CLUT", "CMB",  "CNR", "CSC",  "CSC2",
                             "DCP",   "DFG",  "DGN",  "DMS",  "DPC",  "DPF",  "DWP",  "GDC",  "GGC", "GMD",  "HSV",
                             "IDPC",  "IFBC", "IFBD", "L2Q",  "LNC",  "LSC",  "LSH",  "LTM",  "MCFB", "MVD", "NP",
                             "NRP",   "PCE",  "PSC",  "PTM",  "Q2L",  "R2B",  "RIR",  "RNR",  "RTNR", "SCAL", "SDE",
                             "TOP",   "TPG",  "VIN",  "VOUT", "WBG",  "YNR",  "YTNR"};
    // Stops the build when a name is added or dropped without changing the loop bound of 51 below.
    static_assert(sizeof modules / sizeof modules[0] == 51);
    const std::string text = g_usage;
    size_t pos = 0;
    for (size_t bit = 0; bit < 51; bit++) {
        // A module's index in the table is its bit, so bit 9 looks for "bit 9
        // (LOG_ISP_GROUP_CSC)". The closing bracket keeps CSC from matching CSC2, which is bit 10.
        std::string entry = "bit " + std::to_string(bit) + " (LOG_ISP_GROUP_" + modules[bit] + ")";
        size_t at = text.find(entry, pos);
        ASSERT_NE(at, std::string::npos) << entry;
        pos = at;
    }
}

}  // namespace
