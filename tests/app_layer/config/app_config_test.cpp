// The command language: line parsing, applying records to the camera configuration, and what the
// configuration writes into each camera's metadata.
#include "app_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "image_format.h"
#include "log.h"

namespace {

// Outcome of one command line. When parsed is false, res still holds its initial RET_OK and cfg is
// null, so a test that expects a line to reach the configuration has to check parsed before it
// trusts res. cfg is whatever the apply step handed back; the tests compare it with entries of
// g_config and do not free it.
struct Applied {
    s32 res;
    app_config_t *cfg;
    bool parsed;
    std::string log;
};

// Fixture for tests that work directly on the globals g_config and g_sharedConfig. Nothing is
// passed from one case to the next: the configuration, the sensor callback and the log are set
// back around each test, and table tests that need a fresh camera for each row call
// App_Config_Test_Reset again themselves.
class AppConfig : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The configuration has to start unconfigured, because the state counter, the restart flag
        // and the number of configured cameras all depend on which set lines ran earlier.
        App_Config_Test_Reset();
        // No board is probed here: the camera's sensor is unknown unless a case gives one.
        App_Config_Set_Sensor_Hdr_Modes([](u32, const char **, u32 *) { return false; });
        Log_Test_Reset();
        Log_Init();
        // The level mask has four bits for each log module, so a level is shifted by four times
        // the module number. LOG_APP is opened down to debug because the tests search the captured
        // text for its messages; the HAL module is limited to errors.
        Log_Set_Level(static_cast<u64>(LOG_LEVEL_DBG) << (4 * LOG_APP) | static_cast<u64>(LOG_LEVEL_ERR) << (4 * LOG_HAL),
                      0, 0);
    }
    void TearDown() override
    {
        // App_Config_Test_Reset leaves this callback in place, as the HDR test relies on between
        // its rounds, so a callback installed by one case has to be removed here separately.
        App_Config_Set_Sensor_Hdr_Modes(nullptr);
        App_Config_Test_Reset();
        Log_Test_Reset();
    }

    // Parses a line as the command thread does (256-byte line buffer) and applies the record.
    static Applied Run(const std::string &line)
    {
        // Larger than the command thread's buffer so that overlong lines can reach the parser,
        // such as the one of 330 characters in the test for a text that is too long. The zero fill
        // supplies the terminator, and since memcpy is not bounded here a line must stay below
        // 1024 characters.
        char buf[1024] = {};
        memcpy(buf, line.data(), line.size());
        Applied a{RET_OK, nullptr, false, ""};
        // Capturing starts before the parser runs so that its refusals land in the log as well.
        // The capture must be ended before returning, so an early return between here and
        // GetCapturedStdout would leave it open for the next call.
        testing::internal::CaptureStdout();
        app_cmd_t *cmd = App_Config_Parse_Cmdline(buf, static_cast<u32>(line.size()));
        a.parsed = cmd != nullptr;
        // The apply step takes over the record and frees it, whatever its result, so there is no
        // free here. Tests that only call the parser have to free the record themselves.
        if (cmd != nullptr) a.res = App_Config_Create_By_Cmd(cmd, &a.cfg);
        a.log = testing::internal::GetCapturedStdout();
        return a;
    }
    // For lines that are setup and have to succeed. It returns void because the ASSERT macros need
    // that, and a failed ASSERT leaves only this helper: the calling test is marked failed but
    // goes on running.
    static void Must(const std::string &line)
    {
        // 255 characters and the terminator fill a 256-byte line buffer exactly. Run itself would
        // accept more, so a setup line that could not occur in a command file is caught here.
        ASSERT_LE(line.size(), 255u) << "longer than a command-file line";
        Applied a = Run(line);
        ASSERT_TRUE(a.parsed) << line;
        ASSERT_EQ(a.res, RET_OK) << line << "\n" << a.log;
    }
    // Reads one tag from a camera's metadata as a T, which must have the size of the stored value.
    // A missing tag reads as zero, so an expectation of 0 does not prove that the tag was written.
    // The copy avoids any demand on the alignment of the stored bytes.
    template <typename T>
    static T Tag(u32 cam, u32 tag)
    {
        T v{};
        void *p = Metadata_Get(g_config[cam].pMetadata, tag);
        if (p != nullptr) memcpy(&v, p, sizeof v);
        return v;
    }
    static bool Has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }
};

// ---- Parsing ------------------------------------------------------------------------------------

TEST_F(AppConfig, ParserFindsTheKeywordAndKeepsTheParameterText)
{
    // One input line and the record it should give. For rows with record false the kind and text
    // are placeholders that are not compared.
    struct Case {
        std::string line;
        // An explicit length is needed where it differs from strlen: "exit" with 3 hides the last
        // letter from the parser, and "start" with a zero byte and seven more characters behind it
        // has length 13, while strlen would stop at 5.
        u32 length;  // 0: the string length
        bool record;
        u32 kind;
        const char *text;  // expected text; nullptr: no text (length 0)
    } cases[] = {
        {"set:camid=0,fps=30", 0, true, APP_CMD_SET, "camid=0,fps=30"},
        {"start", 0, true, APP_CMD_START, nullptr},
        {"start\r\n", 0, true, APP_CMD_START, nullptr},
        {"start\n", 0, true, APP_CMD_START, nullptr},
        {"dump:camid=0,num=1\r\n", 0, true, APP_CMD_DUMP, "camid=0,num=1"},
        {"sleep:time=3\n", 0, true, APP_CMD_SLEEP, "time=3"},
        {"log:showFps=0", 0, true, APP_CMD_LOG, "showFps=0"},
        {"evt:camid=0,id=20212", 0, true, APP_CMD_EVT, "camid=0,id=20212"},
        {"stop", 0, true, APP_CMD_STOP, nullptr},
        {"exit\r\n", 0, true, APP_CMD_EXIT, nullptr},
        {"display:plane0=y", 0, true, APP_CMD_DISPLAY, "plane0=y"},
        {"xpu:npuEn=1", 0, true, APP_CMD_XPU, "npuEn=1"},
        {"set camid=1", 0, true, APP_CMD_SET, "camid=1"},  // a blank also ends the keyword
        {"set:", 0, true, APP_CMD_SET, nullptr},           // no text after the delimiter
        {"set:x", 0, true, APP_CMD_SET, "x"},
        {"exit", 4, true, APP_CMD_EXIT, nullptr},  // no line end: the terminator ends the keyword
        {"exit", 3, false, 0, nullptr},            // a length short of the keyword
        {std::string("start\0garbage", 13), 13, true, APP_CMD_START, nullptr},  // nothing past the terminator is read
        {"#set:camid=0", 0, false, 0, nullptr},
        {"", 0, false, 0, nullptr},
        {"\r\n", 0, false, 0, nullptr},
        {"START", 0, false, 0, nullptr},  // exact, case-sensitive
        {"begin", 0, false, 0, nullptr},
        {"abcdefghijk:x=1", 0, false, 0, nullptr},   // 11 characters: a keyword, just unknown
        {"abcdefghijkl:x=1", 0, false, 0, nullptr},  // 12: no delimiter below 12
        {"setsetsetset", 0, false, 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh writable copy for each row, since the parser changes the line in place by
        // turning line ends into zero bytes.
        char buf[256] = {};
        memcpy(buf, c.line.data(), c.line.size());
        u32 length = c.length != 0 ? c.length : static_cast<u32>(strlen(buf));
        app_cmd_t *cmd = App_Config_Parse_Cmdline(buf, length);
        // Fatal on purpose: a record where none was expected, or the reverse, would make the
        // comparisons below meaningless.
        ASSERT_EQ(cmd != nullptr, c.record);
        if (cmd == nullptr) continue;
        EXPECT_EQ(cmd->kind, c.kind);
        if (c.text == nullptr) {
            EXPECT_EQ(cmd->len, 0u);
        } else {
            EXPECT_STREQ(cmd->text, c.text);
            // The stored length includes the terminator, so "x" gives 2 and "camid=1" gives 8. A
            // length of 0 therefore means no text at all, which is how "start" and "set:" are told
            // from a line with parameters.
            EXPECT_EQ(cmd->len, strlen(c.text) + 1);
        }
        EXPECT_EQ(strchr(buf, '\r'), nullptr);  // line ends became zero bytes
        EXPECT_EQ(strchr(buf, '\n'), nullptr);
        // The parser's caller owns the record. No apply step runs in this test, so it is released
        // here.
        Mem_OS_Free(&cmd);
    }
    EXPECT_EQ(App_Config_Parse_Cmdline(nullptr, 5), nullptr);
}

// The limit applies to the text behind the keyword, not to the whole line. The first line carries
// 326 characters after "set:" and gives no record at all; 255 characters are the longest text that
// passes.
TEST_F(AppConfig, ParserRefusesATextLongerThanTheRecordHolds)
{
    std::string line = "set:camid=0,ddrOfflineImgPath=" + std::string(300, 'p');
    Applied a = Run(line);
    EXPECT_FALSE(a.parsed);
    EXPECT_TRUE(Has(a.log, "too long")) << a.log;

    // 255 characters of text still fit.
    std::string fits = "set:" + std::string(255, 'k');
    char buf[512] = {};
    memcpy(buf, fits.data(), fits.size());
    app_cmd_t *cmd = App_Config_Parse_Cmdline(buf, static_cast<u32>(fits.size()));
    ASSERT_NE(cmd, nullptr);
    // 255 characters and the terminator, which is the full 256 bytes; one more character would not
    // fit.
    EXPECT_EQ(cmd->len, 256u);
    EXPECT_EQ(strlen(cmd->text), 255u);
    Mem_OS_Free(&cmd);
}

// Refusals that concern the camera number come from the apply step, not the parser: every line
// here still gives a record. The result is an error, no configuration is handed back and no camera
// becomes configured.
TEST_F(AppConfig, CamidMustComeFirstAndBeBelow16)
{
    struct Case {
        // The message is a fragment to be found in the log, so some rows ask only for the key's
        // name while others fix the wording and the number.
        const char *line;
        const char *message;
    } cases[] = {
        {"set:fps=30,camid=0", "Please set camid first"},
        {"set:", "Please set camid first"},
        {"set:camid=16", "invalid camid = 16"},
        {"set:camid=abc", "camid"},
        {"set:camid=-1", "camid"},
        {"evt:camid=99,id=1", "invalid camid = 99"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        Applied a = Run(c.line);
        ASSERT_TRUE(a.parsed);
        EXPECT_EQ(a.res, RET_BAD_VALUE);
        EXPECT_EQ(a.cfg, nullptr);
        EXPECT_TRUE(Has(a.log, c.message)) << a.log;
        EXPECT_TRUE(Has(a.log, "Error! res = -22")) << a.log;
        // All cameras are looked at, not only camera 0, so that a bad number which was wrapped or
        // cut into the valid range would show up as a configured camera.
        for (const app_config_t &cfg : g_config) EXPECT_EQ(cfg.state, 0u);
    }
    Applied dump = Run("dump:camid=20");
    EXPECT_EQ(dump.res, RET_BAD_VALUE);
    EXPECT_TRUE(Has(dump.log, "invalid camera id = 16")) << dump.log;
}

// ---- "set" --------------------------------------------------------------------------------------

TEST_F(AppConfig, FirstSetWithOnlyCamidGivesTheDefaults)
{
    Applied a = Run("set:camid=0");
    ASSERT_EQ(a.res, RET_OK) << a.log;
    ASSERT_EQ(a.cfg, &g_config[0]);
    const app_config_t &c = g_config[0];
    // state counts the accepted set lines of a camera: 0 means unconfigured, 1 follows the first
    // line and 2 the second. A refused line leaves it as it was.
    EXPECT_EQ(c.state, 1u);
    EXPECT_EQ(c.camId, 0u);
    EXPECT_EQ(c.streamCfg.fps, 30.0f);
    EXPECT_EQ(c.streamCfg.inputStreamNum, 0u);
    ASSERT_EQ(c.streamCfg.outputStreamNum, 1u);
    // Output stream 0 is the preview, which the keys with prefix p address. The video streams
    // follow from index 1, so the vWidth key belongs to stream 1, v1Width to stream 2 and v3Width
    // to stream 4.
    const stream_info_t &p = c.streamCfg.outputStreams[0];
    EXPECT_EQ(p.width, 1920u);
    EXPECT_EQ(p.height, 1080u);
    EXPECT_EQ(p.format, static_cast<u32>(IMAGE_FORMAT_RGB24));
    EXPECT_EQ(p.usage, 1u);
    EXPECT_EQ(p.maxBufNum, 0u);
    EXPECT_EQ(p.reservedBuf, 1u);
    EXPECT_EQ(p.allocType, 2u);
    EXPECT_EQ(c.aecMode, 1u);
    EXPECT_EQ(c.awbMode, 1u);
    EXPECT_EQ(c.afMode, 0u);
    EXPECT_EQ(c.restart, 0u);
    EXPECT_EQ(c.pSharedConfig, &g_sharedConfig);
    ASSERT_NE(c.pMetadata, nullptr);
    // The stream configuration is copied into the metadata as one block, so the comparison covers
    // every byte of the structure, including streams that are not in use.
    EXPECT_EQ(memcmp(Metadata_Get(c.pMetadata, META_TAG_STREAM_CONFIG), &c.streamCfg, sizeof(stream_config_t)), 0);

    Must("set:camid=0,aecMode=0");
    EXPECT_EQ(g_config[0].state, 2u);  // configured again
}

// An HDR mode with a tuning set but no mode of the camera's sensor is refused at "set", naming the
// sensor and the modes it has; one it has is taken. A sensor that is not known refuses nothing.
TEST_F(AppConfig, AnHdrModeTheSensorLacksIsRefusedNamingTheModesItHas)
{
    // The callback reports the sensor's modes as a bit mask in which bit n stands for HDR mode n.
    // The value 1 offers mode 0 alone, while 0x1F offers modes 0 to 4, which is why camera 1 takes
    // each mode that camera 0 is refused.
    App_Config_Set_Sensor_Hdr_Modes([](u32 camId, const char **name, u32 *modes) {
        *name = camId == 0 ? "imx415" : "dummy";
        *modes = camId == 0 ? 1u : 0x1Fu;
        return true;
    });
    // Modes 1 to 4 are those with a tuning set in the catalogue. Mode 5 would be refused for any
    // camera before its sensor mattered, as the test of bad values shows, so it would prove
    // nothing here.
    for (u32 hdr : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(hdr);
        // Starts each round with both cameras unconfigured. The sensor callback survives this
        // reset; without that the refusal below would not come.
        App_Config_Test_Reset();
        Applied a = Run("set:camid=0,hdr=" + std::to_string(hdr) + ",pWidth=1280");
        EXPECT_EQ(a.res, RET_BAD_VALUE);
        EXPECT_TRUE(Has(a.log, "refused for camera 0: its sensor imx415 has no mode of it; it offers: 0 (normal)")) << a.log;
        // Unlike a valid key elsewhere on a refused line, the refused mode itself is not stored.
        EXPECT_EQ(g_config[0].hdr, 0u);
        Must("set:camid=1,hdr=" + std::to_string(hdr));
        EXPECT_EQ(g_config[1].hdr, hdr);
    }
    Must("set:camid=0,hdr=0");
    App_Config_Set_Sensor_Hdr_Modes([](u32, const char **, u32 *) { return false; });
    Must("set:camid=0,hdr=1");
    EXPECT_EQ(g_config[0].hdr, 1u);
}

// A bad value does not stop the line. The keys after it are still applied to the camera's record,
// but the line as a whole fails, state does not advance and the metadata is not written. The
// record and the metadata can therefore differ until the next accepted set line.
TEST_F(AppConfig, ABadValueFailsTheLineButTheOtherKeysAreStored)
{
    Must("set:camid=0,fps=30");
    // Snapshot of the metadata bytes after the one accepted line; each refused line below is
    // compared against it.
    std::vector<u8> before(reinterpret_cast<u8 *>(g_config[0].pMetadata),
                           reinterpret_cast<u8 *>(g_config[0].pMetadata) + METADATA_VALUE_SIZE);
    struct Case {
        const char *line;
        const char *message;
    } cases[] = {
        {"set:camid=0,fps=500,pWidth=1280", "fps"},
        {"set:camid=0,fps=nan,pWidth=1280", "fps"},
        {"set:camid=0,fps=inf,pWidth=1280", "fps"},
        {"set:camid=0,fps=-1,pWidth=1280", "fps"},
        {"set:camid=0,fps=480.5,pWidth=1280", "fps"},
        {"set:camid=0,fps=,pWidth=1280", "fps"},
        {"set:camid=0,hdr=6,pWidth=1280", "Error! res = -22"},
        // No module of the catalogue has a DOL4 tuning set: the camera would stream nothing.
        {"set:camid=0,hdr=5,pWidth=1280",
         "hdr=5 (DOL4) refused for camera 0: no camera module of the catalogue has a tuning set for it; modes with "
         "one: 0 (normal), 1 (DOL2), 2 (DOL3), 3 (STITCH2), 4 (STITCH3)"},
        {"set:camid=0,pHeight=72O,pWidth=1280", "pHeight"},
        {"set:camid=0,pHeight=99999999999,pWidth=1280", "pHeight"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // Written directly into the record so that each row starts from 1920. Otherwise the 1280
        // left by the row before would satisfy the check even if this line stored nothing.
        g_config[0].streamCfg.outputStreams[0].width = 1920;
        Applied a = Run(c.line);
        EXPECT_EQ(a.res, RET_BAD_VALUE);
        EXPECT_EQ(a.cfg, nullptr);
        EXPECT_TRUE(Has(a.log, c.message)) << a.log;
        EXPECT_EQ(g_config[0].streamCfg.outputStreams[0].width, 1280u);  // the later key was applied
        // Both the fps and the hdr rows have to leave the old value: fps stays 30 for text such as
        // nan or for 480.5, which is just above the limit of 480.
        EXPECT_EQ(g_config[0].streamCfg.fps, 30.0f);
        EXPECT_EQ(g_config[0].hdr, 0u);
        EXPECT_EQ(g_config[0].state, 1u);
        std::vector<u8> after(reinterpret_cast<u8 *>(g_config[0].pMetadata),
                              reinterpret_cast<u8 *>(g_config[0].pMetadata) + METADATA_VALUE_SIZE);
        // The bytes from the queue offset up to, but not including, 1760 are left out of the
        // comparison. The same range is cut from the reference copy so that the remaining bytes
        // still line up.
        after.erase(after.begin() + METADATA_QUEUE_OFFSET, after.begin() + 1760);
        std::vector<u8> ref = before;
        ref.erase(ref.begin() + METADATA_QUEUE_OFFSET, ref.begin() + 1760);
        EXPECT_EQ(after, ref);  // metadata untouched
    }
    // The limits themselves pass.
    Must("set:camid=0,fps=480,hdr=4");
    // 480 is the highest accepted frame rate and 4 the highest HDR mode that is not refused. With
    // the fixture's callback the sensor is unknown, so it raises no objection to mode 4.
    EXPECT_EQ(g_config[0].streamCfg.fps, 480.0f);
    EXPECT_EQ(g_config[0].hdr, 4u);
    Must("set:camid=0,fps=7.5");
    // 7.5 has an exact binary form, so the comparison for equality holds and shows that the
    // fraction is kept.
    EXPECT_EQ(g_config[0].streamCfg.fps, 7.5f);
}

// A text that does not fit is refused instead of shortened. A field needs room for the terminator,
// so the paths take 127 characters but not 128, and the display device takes 31 but not 32.
TEST_F(AppConfig, TextsLongerThanTheirFieldsFailTheLineNamingTheKey)
{
    Must("set:camid=0");
    struct Case {
        // The rows build their lines at run time, and each stays within the 255 characters of text
        // a record holds, so a refusal comes from the field's own limit and not from the parser.
        std::string line;
        const char *key;
        bool ok;
    } cases[] = {
        {"set:camid=0,ddrOfflineImgPath=" + std::string(127, 'a'), "ddrOfflineImgPath", true},
        {"set:camid=0,ddrOfflineImgPath=" + std::string(128, 'b'), "ddrOfflineImgPath", false},
        {"log:logPath=" + std::string(127, 'c'), "logPath", true},
        {"log:logPath=" + std::string(128, 'd'), "logPath", false},
        {"log:tracePath=" + std::string(200, 'e'), "tracePath", false},
        {"display:pipe=" + std::string(240, 'i'), "pipe", true},
        {"display:device=" + std::string(31, 'f'), "device", true},
        {"display:device=" + std::string(32, 'g'), "device", false},
        {"display:format=" + std::string(32, 'h'), "format", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line.substr(0, 30));
        Applied a = Run(c.line);
        ASSERT_TRUE(a.parsed);
        if (c.ok) {
            EXPECT_EQ(a.res, RET_OK) << a.log;
            continue;
        }
        EXPECT_EQ(a.res, RET_BAD_VALUE);
        EXPECT_EQ(a.cfg, nullptr);
        EXPECT_TRUE(Has(a.log, std::string(c.key) + " is too long")) << a.log;
    }
    // Nothing was cut into the fields: they keep the last text that fitted, or were cleared.
    EXPECT_EQ(std::string(g_sharedConfig.ddrOfflineImgPath), std::string(127, 'a'));
    // The order of the rows matters: the device row with 31 characters was accepted and configured
    // the display, and the refused display lines after it cleared it again.
    EXPECT_EQ(g_sharedConfig.display.configured, 0u);
}

// The restart flag is decided by comparing the stored value with the new one, after normalising
// it: ddrOffline=1 followed by 7 is no change, because both are stored as 1. Some keys do not take
// part at all, and the offline image path asks for a restart even when its text is the same.
TEST_F(AppConfig, RestartIsAskedOnlyForAChangedValueOfAConfiguredCamera)
{
    struct Case {
        const char *first;
        const char *second;
        bool restart;
    } cases[] = {
        {"set:camid=0,fps=30", "set:camid=0,fps=60", true},
        {"set:camid=0,fps=30", "set:camid=0,fps=30", false},
        {"set:camid=0,pWidth=1280", "set:camid=0,pWidth=1280", false},
        {"set:camid=0,pWidth=1280", "set:camid=0,pWidth=640", true},
        {"set:camid=0,vWidth=640", "set:camid=0,vWidth=640", false},
        {"set:camid=0,vFmt=NV12", "set:camid=0,vFmt=NV21", true},
        {"set:camid=0,hdr=1", "set:camid=0,hdr=1", false},
        {"set:camid=0,hdr=1", "set:camid=0,hdr=0", true},
        {"set:camid=0,aecMode=1", "set:camid=0,aecMode=0", false},  // no restart key
        {"set:camid=0,ddrOffline=1", "set:camid=0,ddrOffline=7", false},  // both mean 1
        {"set:camid=0,tpgTestMode=1", "set:camid=0,tpgTestMode=2", true},
        {"set:camid=0,ddrOfflineImgPath=/a.raw", "set:camid=0,ddrOfflineImgPath=/a.raw", true},  // always
        {"set:camid=0,vinHtotal0=100", "set:camid=0,vinHtotal0=200", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.second);
        // The second line is only a second configuration if the first one was really the first, so
        // the camera has to be unconfigured again for each row.
        App_Config_Test_Reset();
        Must(c.first);
        EXPECT_EQ(g_config[0].restart, 0u);  // the first set of a camera never asks
        Must(c.second);
        EXPECT_EQ(g_config[0].restart, c.restart ? 1u : 0u);
    }
    App_Config_Test_Reset();
    Must("set:camid=0,restart=1");
    // The key restart=1 sets the flag directly, even on a camera's first set line, where a changed
    // value would not.
    EXPECT_EQ(g_config[0].restart, 1u);
}

// The count is the index of the stream named by the last size key, plus one. v3Width alone names
// stream 4 and gives 5, counting the streams in between although the line does not mention them.
// The order on the line decides: v1Width followed by vWidth ends at 2, not 3.
TEST_F(AppConfig, TheLastSizeKeyOfTheLineSetsTheStreamCount)
{
    struct Case {
        const char *line;
        u32 count;
    } cases[] = {
        {"set:camid=0", 1},
        {"set:camid=0,vWidth=1280,vHeight=720", 2},
        {"set:camid=0,v1Width=1280,vWidth=640", 2},
        {"set:camid=0,vWidth=640,v1Height=480", 3},
        {"set:camid=0,v3Width=320", 5},
        {"set:camid=0,v2Height=240,v1Fmt=NV21", 4},  // a format key leaves the count
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // Brings the count back to the single preview stream, so that a row does not start from
        // the number of streams the row before it left.
        App_Config_Test_Reset();
        Must(c.line);
        EXPECT_EQ(g_config[0].streamCfg.outputStreamNum, c.count);
    }
}

// Checks what a video stream receives besides the keys on the line: its camera and stream numbers,
// the buffer settings and the distortion mode, which is kept once in the shared configuration and
// copied to the video streams.
TEST_F(AppConfig, VideoStreamsGetFiveBuffersTheirFormatAndTheSharedGdcMode)
{
    // Camera 2 is used so that a camera number left at zero would be noticed. The second video
    // stream names no format, which exercises the default.
    Must("set:camid=2,gdcMode=1,vWidth=1280,vHeight=720,vFmt=NV21,v1Width=640,v1Height=480");
    const stream_config_t &s = g_config[2].streamCfg;
    ASSERT_EQ(s.outputStreamNum, 3u);
    const stream_info_t &v = s.outputStreams[1];
    EXPECT_EQ(v.camId, 2u);
    EXPECT_EQ(v.streamId, 1u);
    EXPECT_EQ(v.width, 1280u);
    EXPECT_EQ(v.height, 720u);
    EXPECT_EQ(v.format, static_cast<u32>(IMAGE_FORMAT_NV21));
    EXPECT_EQ(v.usage, 2u);
    EXPECT_EQ(v.maxBufNum, 5u);
    EXPECT_EQ(v.reservedBuf, 1u);
    EXPECT_EQ(v.allocType, 2u);
    EXPECT_EQ(v.gdcMode, 1u);  // the shared gdcMode
    EXPECT_EQ(s.outputStreams[2].format, static_cast<u32>(IMAGE_FORMAT_NV12));  // none given
    EXPECT_EQ(s.outputStreams[2].streamId, 2u);
    EXPECT_EQ(s.outputStreams[2].gdcMode, 1u);
    EXPECT_EQ(s.outputStreams[0].gdcMode, 0u);  // not written for the preview
    EXPECT_EQ(s.outputStreams[0].camId, 2u);
    EXPECT_EQ(g_sharedConfig.gdcMode, 1u);
}

// The names -h lists under vFmt are exactly the names a set line takes, each as its own format.
TEST_F(AppConfig, EveryVideoFormatTheUsageListsIsTakenAsItsOwnFormat)
{
    const std::string usage = g_usage;
    // The section for vFmt runs from its own heading to the next line that begins with the same
    // indent and an at sign. Changing the indentation of the usage text breaks this search.
    const size_t from = usage.find("\n    @vFmt "), to = usage.find("\n    @", from + 1);
    ASSERT_NE(from, std::string::npos);
    std::vector<std::string> names;
    // Each list entry in the section gives one name, which ends at the first blank. When no
    // further entry exists find returns npos, the largest size_t value, so the condition ends the
    // loop in that case too.
    for (size_t at = usage.find("        - ", from); at < to; at = usage.find("        - ", at + 1)) {
        const size_t name = at + strlen("        - ");
        names.push_back(usage.substr(name, usage.find(' ', name) - name));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"NV12", "NV21", "P010", "YUV422", "RGB24", "RGB32"}));
    // Same order as the names above; the two lists are paired by index.
    const u32 formats[] = {IMAGE_FORMAT_NV12, IMAGE_FORMAT_NV21, IMAGE_FORMAT_P010, IMAGE_FORMAT_YUV422,
                           IMAGE_FORMAT_RGB24, IMAGE_FORMAT_RGB32};
    // The comparison of the names is not fatal, so the loop checks both bounds itself in case the
    // usage text lists more or fewer names than expected.
    for (size_t i = 0; i < names.size() && i < std::size(formats); ++i) {
        App_Config_Test_Reset();
        // The names come from the text for vFmt but are given to v1Fmt, which shows that the
        // second video stream takes the same list. Its format is found in output stream 2.
        Must("set:camid=0,vWidth=1280,vHeight=720,v1Width=640,v1Height=480,v1Fmt=" + names[i]);
        EXPECT_EQ(g_config[0].streamCfg.outputStreams[2].format, formats[i]) << names[i];
    }
}

// Accepted values first, then refusals. The numbers sit at the limits of their fields, 65535 for
// 16 bits and 255 for 8 bits, so one more would be cut to a wrong value if it were stored.
TEST_F(AppConfig, SharedKeysTakeWhatTheirFieldsHoldAndRefuseMoreNamingTheKey)
{
    Must("set:camid=0,vinHtotal1=65535,vinIfbcLossyEnable=255,nrIfbcSliceSize=65535,vinOfflineMode=255,"
         "ddrOffline=5,dumpIspInitReg=9,drmCtrl=4,maxSenGain=4096,senTestMode=7");
    EXPECT_EQ(g_sharedConfig.vinHtotal[1], 65535u);
    EXPECT_EQ(g_sharedConfig.vinIfbcLossyEnable, 255u);
    EXPECT_EQ(g_sharedConfig.nrIfbcSliceSize, 65535u);
    EXPECT_EQ(g_sharedConfig.vinOfflineMode, 255u);
    // On/off keys are stored as 0 or 1 whatever the number: 5, 9 and 4 all become 1 here.
    // senTestMode is a number instead and keeps its 7.
    EXPECT_EQ(g_sharedConfig.ddrOffline, 1u);
    EXPECT_EQ(g_config[0].dumpIspInitReg, 1u);
    EXPECT_EQ(g_config[0].drmCtrl, 1u);
    EXPECT_EQ(g_config[0].maxSenGain, 4096u);
    EXPECT_EQ(g_config[0].senTestMode, 7u);
    Must("set:camid=0,unknownKey=5,pWidth=640");  // unknown keys are ignored
    EXPECT_EQ(g_config[0].streamCfg.outputStreams[0].width, 640u);

    // A value the field would cut, one beyond the usage text's range, or text that is no number:
    // the line is refused with the key named, and the field keeps its value.
    struct {
        // The rows run one after another on the same camera without a reset, so a value left
        // behind by a refused line would reach the checks in later rows and those after the loop.
        const char *line;
        const char *message;
    } cases[] = {
        {"set:camid=0,vinHtotal1=70000", "invalid value of vinHtotal1: \"70000\" (at most 65535)"},
        {"set:camid=0,vinIfbcLossyEnable=258", "invalid value of vinIfbcLossyEnable: \"258\" (at most 255)"},
        {"set:camid=0,nrIfbcSliceSize=65537", "nrIfbcSliceSize"},
        {"set:camid=0,vinOfflineMode=511", "vinOfflineMode"},
        {"set:camid=0,gdcMode=256", "gdcMode"},
        {"set:camid=0,gdcMode=3", "invalid value of gdcMode: \"3\" (at most 2)"},
        {"set:camid=0,gdcMode=1,vWidth=1280,vHeight=720,vFmt=RGB24", "gdcMode 1 corrects an NV12 or NV21 video stream, not RGB24"},
        {"set:camid=0,gdcMode=2,vWidth=1280,vHeight=720,vFmt=P010", "gdcMode 2 corrects an NV12 or NV21 video stream, not P010"},
        {"set:camid=0,pscWidth=70000", "pscWidth"},
        {"set:camid=0,pWidth=wide", "invalid value of pWidth: \"wide\""},
        // A format name is spelt exactly; a raw format is no video stream the board's pipe feeds.
        {"set:camid=0,vFmt=nv21", "invalid value of vFmt: \"nv21\" (one of NV12, NV21, P010, YUV422, RGB24, RGB32)"},
        {"set:camid=0,v2Fmt=BOGUS", "invalid value of v2Fmt: \"BOGUS\" (one of NV12, NV21"},
        {"set:camid=0,vFmt=", "invalid value of vFmt: \"\""},
        {"set:camid=0,vWidth=1280,vHeight=720,vFmt=RAW10",
         "invalid value of vFmt: \"RAW10\" (raw formats are not delivered as a video stream; one of NV12"},
        {"set:camid=0,v1Fmt=RAW12", "\"RAW12\" (raw formats"},
        {"set:camid=0,v3Fmt=RAW16", "\"RAW16\" (raw formats"},
        {"dump:camid=0,num=258", "invalid value of num: \"258\" (at most 255)"},
        {"dump:camid=0,period=255", "period"},
        {"evt:camid=0,id=20212,dirt=2", "invalid value of dirt: \"2\" (at most 1)"},
        {"log:syncInterval=101", "syncInterval takes at most 100"},
        {"log:baudRate=921601", "baudRate takes at most 921600"},
        {"log:showFps=256", "showFps takes at most 255"},
        {"log:logSimple=x", "invalid value of logSimple"},
        // A line names one camera: a second camid is refused, whatever it says.
        {"set:camid=0,fps=30,camid=1,pWidth=640", "camid given more than once"},
        {"set:camid=0,camid=", "camid given more than once"},
        {"dump:camid=0,num=2,camid=1", "camid given more than once"},
        {"evt:camid=0,id=30501,camid=0", "camid given more than once"},
        // White space other than blanks and tabs is no part of a number.
        {"set:camid=0,pWidth=\f1280", "invalid value of pWidth"},
        {"set:camid=0,pHeight=+\v720", "invalid value of pHeight"},
        {"log:levelMask=\v4", "invalid value of levelMask"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        // A key the refusal names is not in force afterwards: a refused gdcMode would otherwise
        // correct the next accepted line's stream.
        const shared_config_t sharedBefore = g_sharedConfig;
        // Needed for the rows that combine gdcMode with a format it cannot correct. There each
        // value is valid alone and only the pair is refused, so the format has to be put back as
        // well as the mode.
        const u32 videoFormatBefore = g_config[0].streamCfg.outputStreams[1].format;
        Applied a = Run(c.line);
        // The text itself is well formed enough to give a record; the refusal has to come from
        // applying it.
        EXPECT_TRUE(a.parsed);
        EXPECT_NE(a.res, RET_OK);
        EXPECT_EQ(a.cfg, nullptr);
        EXPECT_TRUE(Has(a.log, c.message)) << a.log;
        EXPECT_EQ(g_sharedConfig.gdcMode, sharedBefore.gdcMode);
        // Picks out the rows with the refused pair by their message. Only for them is the format
        // compared, since other rows are about different keys.
        if (strstr(c.message, " corrects an NV12") != nullptr) {
            EXPECT_EQ(g_config[0].streamCfg.outputStreams[1].format, videoFormatBefore);
        }
    }
    // The values accepted at the start of the test must have survived all the refusals, in
    // particular 70000 for vinHtotal1 and 258 for vinIfbcLossyEnable, which would otherwise have
    // been cut to 4464 and 2.
    EXPECT_EQ(g_sharedConfig.vinHtotal[1], 65535u);
    EXPECT_EQ(g_sharedConfig.vinIfbcLossyEnable, 255u);
    EXPECT_EQ(g_config[0].streamCfg.outputStreams[0].width, 640u);
}

// ---- The other commands -------------------------------------------------------------------------

TEST_F(AppConfig, DumpSetsCountsAndPeriodsOfEveryPosition)
{
    // A dump needs a camera that a set line has configured; a valid number alone is not enough,
    // and the error differs from the one for a bad value.
    EXPECT_EQ(Run("dump:camid=0,num=2").res, RET_NO_DEVICE);  // unconfigured camera
    // Sets the flag to 1 so that the first dump line has something to clear.
    Must("set:camid=0,dumpIspInitReg=1");
    // The period is stored as the given number plus one, with 0 for a line without the key: 4
    // becomes 5, and an explicit 0 becomes 1. That is why 254 is the largest period an 8-bit field
    // can take. The analysis mask is read as hexadecimal with or without 0x. Each line starts
    // afresh, so keys it leaves out go back to zero.
    struct Case {
        const char *line;
        u8 num;
        u8 period;
        u64 analysis;
    } cases[] = {
        {"dump:camid=0,num=2", 2, 0, 0},  // period 0: only frame number 0
        {"dump:camid=0,num=1,period=0", 1, 1, 0},
        {"dump:camid=0,period=4", 0, 5, 0},
        {"dump:camid=0,period=254", 0, 255, 0},
        {"dump:camid=0,num=255", 255, 0, 0},
        {"dump:camid=0,analysis=5000000000000001,dispenable=1", 0, 0, 0x5000000000000001ul},
        {"dump:camid=0,analysis=0x30", 0, 0, 0x30},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        Applied a = Run(c.line);
        ASSERT_EQ(a.res, RET_OK) << a.log;
        EXPECT_EQ(a.cfg, &g_config[0]);
        // A line gives one count and one period, and both are copied to every dump position.
        for (int i = 0; i < APP_DUMP_POS_NUM; i++) {
            EXPECT_EQ(g_config[0].dumpNum[i], c.num);
            EXPECT_EQ(g_config[0].dumpPeriod[i], c.period);
        }
        EXPECT_EQ(g_config[0].dumpAnalysis, c.analysis);
        EXPECT_EQ(g_config[0].dumpIspInitReg, 0u);  // every dump line clears it
    }
    EXPECT_EQ(Run("dump:camid=0,num=x").res, RET_BAD_VALUE);
}

// A log line first clears the paths and the flags that say which values were given, then reads its
// keys. The mask values are not cleared, so the flags are needed to tell a mask from this line
// from one that an earlier line left.
TEST_F(AppConfig, LogClearsPathsAndGivenFlagsAndWarnsWithoutSyncInterval)
{
    // The masks are hexadecimal with or without the prefix, as ff and 0x4444 show, while
    // syncInterval and baudRate are decimal.
    Applied first = Run("log:levelMask=0x4444,ispMask=ff,sw3aMask=7,logSimple=1,logPath=/mnt/a.log,"
                        "tracePath=/mnt/t.log,syncInterval=10,baudRate=921600");
    ASSERT_EQ(first.res, RET_OK) << first.log;
    EXPECT_EQ(first.cfg, &g_config[0]);
    EXPECT_EQ(g_config[0].pSharedConfig, &g_sharedConfig);
    const shared_config_t &s = g_sharedConfig;
    EXPECT_EQ(s.levelMask, 0x4444ul);
    EXPECT_EQ(s.ispMask, 0xfful);
    EXPECT_EQ(s.sw3aMask, 7ul);
    // Adds the five flags to check them together: 5 here means that each was set by the line, and
    // the sum of 0 after the second line means that none remained.
    EXPECT_EQ(s.levelMaskGiven + s.ispMaskGiven + s.sw3aMaskGiven + s.logSimpleGiven + s.baudRateGiven, 5);
    EXPECT_STREQ(s.logPath, "/mnt/a.log");
    EXPECT_EQ(s.syncInterval, 10u);
    for (const char *line : {"levelMask: 0x4444", "ispMask: 0xff", "sw3aMask: 0x7", "simpleMode: 1",
                             "logPath: /mnt/a.log", "tracePath: /mnt/t.log", "syncInterval: 10",
                             "baudRate: 921600"}) {
        EXPECT_TRUE(Has(first.log, line)) << line << "\n" << first.log;
    }
    // The fragment is the end of the advice to sync by hand. That advice is for lines without a
    // syncInterval, and this one gives 10.
    EXPECT_FALSE(Has(first.log, "sync\"")) << first.log;

    Applied second = Run("log:showFps=0");
    ASSERT_EQ(second.res, RET_OK);
    EXPECT_STREQ(s.logPath, "");
    EXPECT_STREQ(s.tracePath, "");
    // The path flags are set although the second line names no path. The empty path counts as
    // given, so a line without one replaces the earlier path instead of keeping it.
    EXPECT_EQ(s.logPathGiven, 1u);
    EXPECT_EQ(s.tracePathGiven, 1u);
    EXPECT_EQ(s.levelMaskGiven + s.ispMaskGiven + s.sw3aMaskGiven + s.logSimpleGiven + s.baudRateGiven, 0);
    EXPECT_EQ(s.levelMask, 0x4444ul);  // the masks themselves persist
    EXPECT_EQ(s.showFpsGiven, 1u);
    EXPECT_EQ(s.showFps, 0u);
    EXPECT_TRUE(Has(second.log, "Please manually sync log file cache by Linux cmd \"sync\"")) << second.log;
}

// Only a single y or Y enables a plane; "yes" does not. Planes 0 and 3 are therefore enabled and
// the count is 2, with the enabled planes not necessarily next to each other.
TEST_F(AppConfig, DisplayCountsEnabledPlanes)
{
    Applied a = Run("display:plane0=y,plane1=n,plane2=yes,plane3=Y,width=1920,height=1080,device=qor0,format=NV12");
    ASSERT_EQ(a.res, RET_OK) << a.log;
    EXPECT_EQ(a.cfg, &g_config[0]);
    const display_config_t &d = g_sharedConfig.display;
    EXPECT_EQ(d.planeEn[0], 1u);
    EXPECT_EQ(d.planeEn[1], 0u);
    EXPECT_EQ(d.planeEn[2], 0u);
    EXPECT_EQ(d.planeEn[3], 1u);
    EXPECT_EQ(d.planeNum, 2u);
    EXPECT_EQ(d.width, 1920u);
    EXPECT_STREQ(d.device, "qor0");
    EXPECT_EQ(d.deviceGiven, 1u);
    EXPECT_EQ(d.configured, 1u);

    // The second line gives neither size nor device, so anything left from the first line would
    // show in the checks below.
    ASSERT_EQ(Run("display:plane0=y,plane1=n").res, RET_OK);
    EXPECT_EQ(g_sharedConfig.display.planeNum, 1u);  // the block starts afresh
    EXPECT_EQ(g_sharedConfig.display.width, 0u);
    EXPECT_EQ(g_sharedConfig.display.deviceGiven, 0u);
}

// Follows an event from the command line into the queue inside the camera's metadata. The camera
// must have been configured first, because its metadata holds the queue.
TEST_F(AppConfig, EvtQueuesOnePendingEventInTheCamerasMetadata)
{
    Applied unconfigured = Run("evt:camid=3,id=20212,data=20");
    EXPECT_EQ(unconfigured.res, RET_NO_DEVICE);
    EXPECT_EQ(unconfigured.cfg, nullptr);

    Must("set:camid=0");
    // The id is read as hexadecimal even without a prefix, so 20212 becomes 0x20212, while data is
    // a signed decimal number.
    Applied a = Run("evt:camid=0,type=1,id=20212,dirt=1,data=-5");
    ASSERT_EQ(a.res, RET_OK) << a.log;
    EXPECT_EQ(a.cfg, &g_config[0]);
    // The data is logged as an unsigned 32-bit number: -5 becomes 4294967296 - 5 = 4294967291.
    // Casting the queued value back to a signed type gives -5 again.
    EXPECT_TRUE(Has(a.log, "camId = 0, evtId = 0x20212, evtDirection = 1, evtData = 4294967291")) << a.log;
    EXPECT_EQ(g_config[0].evt.status, 0u);  // cleared after queueing
    node_event_t e{};
    ASSERT_EQ(Metadata_Pop_Event(g_config[0].pMetadata, &e), RET_OK);
    EXPECT_EQ(e.status, META_EVT_STATUS_PENDING);
    EXPECT_EQ(e.camId, 0u);
    EXPECT_EQ(e.evtId, 0x20212u);
    EXPECT_EQ(e.dirt, 1u);
    EXPECT_EQ(static_cast<s32>(e.data), -5);
    // The first pop removed the event and a second finds nothing, so the line queued exactly one.
    EXPECT_EQ(Metadata_Pop_Event(g_config[0].pMetadata, &e), RET_NOTHING_TO_DO);

    // A bad value queues nothing.
    EXPECT_EQ(Run("evt:camid=0,id=zz,data=1").res, RET_BAD_VALUE);
    EXPECT_EQ(Metadata_Pop_Event(g_config[0].pMetadata, &e), RET_NOTHING_TO_DO);
    // Other set lines do not queue events.
    Must("set:camid=0,fps=15");
    // The event is cleared from the camera's record once it is queued; if it stayed pending there,
    // this later set line could send it again.
    EXPECT_EQ(Metadata_Pop_Event(g_config[0].pMetadata, &e), RET_NOTHING_TO_DO);
}

// A sleep takes whole seconds or a fraction of up to six digits; anything else is refused naming
// the key, and the sleep in force stays as it was.
TEST_F(AppConfig, SleepTakesFractionsOfASecondAndRefusesOtherText)
{
    // The fraction is scaled to microseconds, so .25 gives 250000 and .000001 gives 1. The refused
    // rows expect 3 and 1 because those are the values of the last accepted row before them;
    // moving rows around changes what they have to expect.
    struct {
        const char *line;
        s32 res;
        u32 seconds, us;
    } cases[] = {
        {"sleep:time=1.5", RET_OK, 1, 500000},   {"sleep:time=0.25", RET_OK, 0, 250000},
        {"sleep:time=2", RET_OK, 2, 0},          {"sleep:time=3.000001", RET_OK, 3, 1},
        {"sleep:time=1.", RET_BAD_VALUE, 3, 1},  {"sleep:time=.5", RET_BAD_VALUE, 3, 1},
        {"sleep:time=1.5s", RET_BAD_VALUE, 3, 1}, {"sleep:time=1.1234567", RET_BAD_VALUE, 3, 1},
        {"sleep:time=-1.5", RET_BAD_VALUE, 3, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        Applied a = Run(c.line);
        EXPECT_EQ(a.res, c.res) << a.log;
        EXPECT_EQ(g_sharedConfig.sleepTime, c.seconds);
        EXPECT_EQ(g_sharedConfig.sleepTimeUs, c.us);
        if (c.res != RET_OK) {
            EXPECT_TRUE(Has(a.log, "invalid value of time")) << a.log;
        }
    }
}

// Commands that concern no particular camera still differ in what they hand back: sleep, xpu and
// exit give the first configuration entry, while start and stop succeed with a null pointer. A
// null result is therefore not a sign of failure by itself.
TEST_F(AppConfig, SleepXpuStartStopAndExitResults)
{
    Applied sleep = Run("sleep:time=3");
    EXPECT_EQ(sleep.res, RET_OK);
    EXPECT_EQ(sleep.cfg, &g_config[0]);
    EXPECT_EQ(g_sharedConfig.sleepTime, 3u);
    EXPECT_EQ(g_config[0].pSharedConfig, &g_sharedConfig);

    // npuEn is a switch, so 3 is stored as 1, while the height and width are kept as numbers.
    Applied xpu = Run("xpu:npuEn=3,npuHeight=640,npuWidth=480,vpuEn=0");
    EXPECT_EQ(xpu.res, RET_OK);
    EXPECT_EQ(xpu.cfg, &g_config[0]);
    EXPECT_EQ(g_config[0].npuEn, 1u);
    EXPECT_EQ(g_config[0].npuHeight, 640u);
    EXPECT_EQ(g_config[0].npuWidth, 480u);
    ASSERT_EQ(Run("xpu:vpuEn=1").res, RET_OK);
    EXPECT_EQ(g_config[0].npuEn, 0u);  // every xpu line starts afresh
    EXPECT_EQ(g_config[0].npuHeight, 0u);

    for (const char *line : {"start", "stop"}) {
        Applied a = Run(line);
        EXPECT_EQ(a.res, RET_OK);
        EXPECT_EQ(a.cfg, nullptr);
    }
    Applied exit = Run("exit");
    EXPECT_EQ(exit.res, RET_OK);
    EXPECT_EQ(exit.cfg, &g_config[0]);

    // Starts as a valid pointer so that the check below proves the output is cleared when the call
    // is refused.
    app_config_t *cfg = &g_config[0];
    EXPECT_EQ(App_Config_Create_By_Cmd(nullptr, &cfg), RET_BAD_VALUE);
    EXPECT_EQ(cfg, nullptr);
    // The callee frees the record even when it refuses the call, so the record must come from
    // Mem_OS_Malloc and must not be touched or freed afterwards.
    auto *cmd = static_cast<app_cmd_t *>(Mem_OS_Malloc(sizeof(app_cmd_t)));
    EXPECT_EQ(App_Config_Create_By_Cmd(cmd, nullptr), RET_BAD_VALUE);  // freed all the same
}

// The shared configuration belongs to no single camera, yet unconfiguring one camera resets it for
// all. Camera 0 stays configured but loses the shared values its own set line gave, so they have
// to be set again if they are still wanted.
TEST_F(AppConfig, UnconfiguringOneCameraResetsTheSharedConfiguration)
{
    Must("set:camid=0,ddrOfflineImgType=9,pscWidth=640");
    Must("set:camid=1");
    Must("display:plane0=y");
    Must("log:logPath=/mnt/x.log,syncInterval=5");
    Must("sleep:time=2");

    // Destroy takes the address of the pointer and sets it to null. The entry itself is part of
    // the global array and goes back to the unconfigured state.
    app_config_t *cfg = &g_config[1];
    ASSERT_EQ(App_Config_Destroy(&cfg), RET_OK);
    EXPECT_EQ(cfg, nullptr);
    EXPECT_EQ(g_config[1].state, 0u);
    EXPECT_EQ(g_config[1].pMetadata, nullptr);
    EXPECT_EQ(g_config[0].state, 1u);  // camera 0 keeps its own record
    EXPECT_EQ(g_sharedConfig.display.configured, 0u);
    EXPECT_STREQ(g_sharedConfig.logPath, "");
    EXPECT_EQ(g_sharedConfig.sleepTime, 0u);
    EXPECT_EQ(g_sharedConfig.pscWidth, 0u);
    // Not every shared field resets to zero: the image type returns to its default of 7 from the 9
    // set above.
    EXPECT_EQ(g_sharedConfig.ddrOfflineImgType, 7u);

    // The pointer was cleared by the successful call, so a second destroy through the same
    // variable is refused.
    EXPECT_EQ(App_Config_Destroy(&cfg), RET_BAD_VALUE);
    EXPECT_EQ(App_Config_Destroy(nullptr), RET_BAD_VALUE);
}

TEST_F(AppConfig, CapabilityMetadataGivesTheCameraIndex)
{
    Must("set:camid=4");
    metadata_t *cap = Metadata_Create();
    ASSERT_NE(cap, nullptr);
    // Deliberately unlike the camera's index 4, and with four different bytes, so the check below
    // can only pass if the whole value came from the capability metadata.
    u32 halCamId = 0x0A0B0C0D;
    ASSERT_EQ(Metadata_Set(cap, META_TAG_CAM_ID, &halCamId, 4), RET_OK);
    EXPECT_EQ(App_Config_Update_Capability_Metadata(&g_config[4], cap), RET_OK);
    EXPECT_EQ(Tag<u32>(4, META_TAG_CAM_ID), halCamId);
    EXPECT_EQ(App_Config_Update_Capability_Metadata(&g_config[4], nullptr), RET_BAD_VALUE);
    EXPECT_EQ(App_Config_Update_Capability_Metadata(nullptr, cap), RET_BAD_VALUE);
    // The update does not take over the capability metadata; the test created it and has to
    // destroy it.
    Metadata_Destroy(&cap);
}

// ---- Metadata written by the configuration ------------------------------------------------------

TEST_F(AppConfig, SetAndEvtWriteEveryTagInPlace)
{
    // Spread over several lines because one command line is limited to 255 characters. The values
    // add up in the same camera record, and nearly all differ from their defaults so that a tag
    // that was not written is noticed.
    Must("set:camid=0,fps=25,pWidth=1280,pHeight=720,hdr=1,aecMode=0,awbMode=2,afMode=1,senTestMode=3,"
         "maxSenGain=65536,dumpIspInitReg=1,pscWidth=65535,pscHeight=1,vinHtotal0=9029,vinHtotal3=4660");
    Must("set:camid=0,ddrOffline=1,ddrOfflineProcNum=9,ddrOfflineImgType=8,ddrOfflineBayerPattern=2,tpgTestMode=3,"
         "vinIfbcLosslessEnable=1,vinIfbcLossyEnable=2,nrIfbcLosslessEnable=3,nrIfbcLossyEnable=4");
    Must("set:camid=0,vinIfbc0SliceSize=4097,vinIfbc1SliceSize=4098,vinIfbc2SliceSize=4099,nrIfbcSliceSize=4100,"
         "vinOfflineMode=6,gdcMode=2");
    Must("evt:camid=0,id=40101,data=1");

    // Read as raw bytes instead of through Metadata_Get, so the test fixes the offset of each tag.
    // Moving or resizing a tag has to be matched here.
    const u8 *md = reinterpret_cast<const u8 *>(g_config[0].pMetadata);
    auto u32At = [&](u32 off) {
        u32 v;
        memcpy(&v, md + off, 4);
        return v;
    };
    auto u16At = [&](u32 off) {
        u16 v;
        memcpy(&v, md + off, 2);
        return v;
    };
    // The block starts at 168 and has 1544 bytes, so it ends at 1712, exactly where the next
    // checked tag begins.
    EXPECT_EQ(memcmp(md + 168, &g_config[0].streamCfg, 1544), 0);
    float fps;
    memcpy(&fps, md + 168, 4);
    EXPECT_EQ(fps, 25.0f);
    EXPECT_EQ(md[1712], 1);
    EXPECT_EQ(u32At(1716), 1u);
    EXPECT_EQ(u32At(1728), 0u);
    EXPECT_EQ(u32At(1732), 2u);
    EXPECT_EQ(u32At(1736), 1u);
    EXPECT_EQ(u32At(1740), 3u);
    EXPECT_EQ(u32At(1744), 65536u);
    EXPECT_EQ(md[1760], 1);       // one camera configured
    EXPECT_EQ(u32At(1764), 0u);   // single camera mode
    EXPECT_EQ(md[1768], 1);
    EXPECT_EQ(u32At(1772), 9u);
    EXPECT_EQ(u32At(1776), 8u);
    EXPECT_EQ(u32At(1780), 2u);
    EXPECT_EQ(u32At(1784), 3u);
    EXPECT_EQ(u32At(1788), 1280u);  // largest preview
    EXPECT_EQ(u32At(1792), 720u);
    EXPECT_EQ(u16At(1796), 65535u);  // 16-bit views of pscWidth/pscHeight
    EXPECT_EQ(u16At(1798), 1u);
    EXPECT_EQ(u16At(1800), 9029u);  // vinHtotal0 owns its bytes after the psc writes
    EXPECT_EQ(u16At(1802), 0u);
    // The four totals are 16 bits each from offset 1800, so number 3 lies at 1800 + 2 * 3 = 1806.
    // Number 1 was not given and stays 0.
    EXPECT_EQ(u16At(1806), 4660u);
    EXPECT_EQ(md[1808], 1);
    EXPECT_EQ(md[1809], 2);
    EXPECT_EQ(md[1810], 3);
    EXPECT_EQ(md[1811], 4);
    // The slice sizes are consecutive numbers, so two tags written in the wrong order would be
    // detected.
    EXPECT_EQ(u16At(1812), 4097u);
    EXPECT_EQ(u16At(1814), 4098u);
    EXPECT_EQ(u16At(1816), 4099u);
    EXPECT_EQ(u16At(1818), 4100u);
    EXPECT_EQ(md[1820], 6);
    EXPECT_EQ(md[1821], 2);
    // Gaps between tags stay zero and the queue handle is intact.
    for (u32 off : {1713u, 1720u, 1724u, 1748u, 1761u, 1769u, 1822u, 1823u}) EXPECT_EQ(md[off], 0) << off;
    node_event_t e;
    // The event was queued before all these bytes were read, and it must still come out of the
    // queue with its hexadecimal id.
    ASSERT_EQ(Metadata_Pop_Event(g_config[0].pMetadata, &e), RET_OK);
    EXPECT_EQ(e.evtId, 0x40101u);
}

// One camera always gives mode 0, whatever its HDR mode. With two cameras the pair decides, and a
// pair without a mode of its own falls back to 0 with a message, though the line still succeeds.
// With three, mode 6 appears for the pair 1, 0 and mode 5 for the other rows; four and five
// cameras give 7 and 8.
TEST_F(AppConfig, MultiCameraModeFollowsTheCountAndTheFirstTwoHdrModes)
{
    struct Case {
        std::vector<u32> hdr;  // HDR mode per configured camera 0..n-1
        u32 mode;
        bool unsupported;
    } cases[] = {
        {{0}, 0, false},
        {{3}, 0, false},
        {{0, 0}, 1, false},
        {{1, 0}, 2, false},
        {{2, 0}, 3, false},
        {{1, 1}, 4, false},
        {{0, 1}, 0, true},
        {{3, 0}, 0, true},
        {{2, 2}, 0, true},
        {{0, 0, 0}, 5, false},
        {{1, 0, 0}, 6, false},
        {{2, 1, 1}, 5, false},
        {{0, 0, 0, 0}, 7, false},
        {{0, 0, 0, 0, 0}, 8, false},
    };
    for (const auto &c : cases) {
        std::string name = "hdr";
        for (u32 h : c.hdr) name += " " + std::to_string(h);
        SCOPED_TRACE(name);
        App_Config_Test_Reset();
        std::string log;
        for (size_t i = 0; i < c.hdr.size(); i++) {
            Applied a = Run("set:camid=" + std::to_string(i) + ",hdr=" + std::to_string(c.hdr[i]));
            ASSERT_EQ(a.res, RET_OK) << a.log;
            // Each set line works out the mode again for the cameras configured so far, so an
            // earlier line may report on a pair that is not the row's final setup. Only the last
            // log is kept for the check.
            log = a.log;  // the last line sees all cameras
        }
        EXPECT_EQ(Has(log, "Unsupport multiply cam mode!"), c.unsupported) << log;
        for (u32 i = 0; i < c.hdr.size(); i++) {
            // Cameras configured earlier must hold the final mode too, which shows that each set
            // line updates the metadata of all configured cameras and not just its own.
            EXPECT_EQ(Tag<u32>(i, META_TAG_MULTI_CAM_MODE), c.mode) << "camera " << i;
            EXPECT_EQ(Tag<u8>(i, META_TAG_VALID_CONTEXT_NUM), c.hdr.size()) << "camera " << i;
        }
        EXPECT_EQ(g_sharedConfig.camNum, c.hdr.size());
    }
}

// The offline size is shared by all cameras and is taken from the preview with the largest area. A
// tie goes to the lowest camera number: cameras 1 and 2 both have 2073600 pixels, so 1920 by 1080
// is kept.
TEST_F(AppConfig, EveryCameraGetsTheFirstLargestPreview)
{
    Must("set:camid=0,pWidth=1280,pHeight=720");
    Must("set:camid=1,pWidth=1920,pHeight=1080");
    Must("set:camid=2,pWidth=1080,pHeight=1920");  // same area as camera 1, later
    for (u32 cam = 0; cam < 3; cam++) {
        EXPECT_EQ(Tag<u32>(cam, META_TAG_DDR_OFFLINE_WIDTH), 1920u) << cam;
        EXPECT_EQ(Tag<u32>(cam, META_TAG_DDR_OFFLINE_HEIGHT), 1080u) << cam;
    }
    // Setting camera 2 again with a larger preview has to reach the metadata of cameras 0 and 1 as
    // well, although their own lines are not repeated.
    Must("set:camid=2,pWidth=4224,pHeight=3136");
    EXPECT_EQ(Tag<u32>(0, META_TAG_DDR_OFFLINE_WIDTH), 4224u);
    EXPECT_EQ(Tag<u32>(1, META_TAG_DDR_OFFLINE_HEIGHT), 3136u);

    App_Config_Test_Reset();
    // With an area of zero there is no largest preview, and 1920 by 1080 is used as the fallback
    // instead of a size of zero.
    Must("set:camid=0,pWidth=0,pHeight=0");
    EXPECT_EQ(Tag<u32>(0, META_TAG_DDR_OFFLINE_WIDTH), 1920u);  // no preview size at all
    EXPECT_EQ(Tag<u32>(0, META_TAG_DDR_OFFLINE_HEIGHT), 1080u);
}

}  // namespace
