// The API menu as the PC tool reads it: the file "api_rout.cfg" written in the case's working
// folder, parsed back into groups, subgroups and parameter lines, and held against the event
// tables of the units that own the ids.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fw_api_cfg.h"
#include "isp_api.h"
#include "isp_pipe.h"
#include "test_text.h"

namespace {

// One parameter line taken apart. "###OSD_MODE[0,3][id:0x30202]" under "##API_TOP" of "#GENERAL"
// becomes group GENERAL, subgroup API_TOP, name OSD_MODE, range 0 to 3, id 0x30202. The bounds are
// long long because the menu holds both -4095 and 4294967295, which no single 32-bit type covers.
struct menu_param_t {
    std::string group, subgroup;  // subgroup empty for a line directly under its group
    std::string name;
    long long min, max;
    u32 id;
};

// Result of one pass over the text. The vectors keep file order and repeats, which the order and
// repeat checks rely on. Every complete line stands in "lines", the channel line and the end line
// included, so an index there is a position in the file.
struct menu_t {
    std::vector<std::string> lines;
    std::vector<std::string> groups;                    // in order
    std::vector<std::pair<std::string, std::string>> subgroups;  // (group, subgroup) in order
    std::vector<menu_param_t> params;
    std::vector<std::string> bad;  // lines that match no kind
};

// The file as written now, split into lines (each must end with one line feed).
std::string Written_File()
{
    // Removes a file left by an earlier call, so the text read below cannot be an old one when the
    // write fails. A missing file is no error here, hence the ignored result.
    unlink(FW_API_CFG_FILE);
    FW_Api_Cfg_Test_Reset();
    // An EXPECT, since gtest's ASSERT macros return without a value and cannot stand in a function
    // that returns a string. After a failure the read still takes place.
    EXPECT_EQ(FW_Save_Quarn_Cfg_File(), 0);
    FW_Api_Cfg_Test_Reset();
    return Read_File(FW_API_CFG_FILE);
}

// Splits the text first and classifies afterwards, because the last line is known by its position
// alone. Nothing stops the parse at a line that does not fit: it is noted in "bad" and the walk
// goes on, so a caller must look at "bad" before relying on the rest.
menu_t Parse(const std::string &text)
{
    menu_t m;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        // A tail without its line feed goes to "bad" only, not to "lines". The line before it then
        // counts as the last one and is held against the end marker too.
        if (nl == std::string::npos) {
            m.bad.push_back("unterminated: " + text.substr(pos));
            break;
        }
        // Two line feeds in a row give an empty string here, which matches no pattern below and so
        // ends up in "bad".
        m.lines.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    // The three patterns exclude one another, as regex_match needs the whole line: a name class
    // holds no '#', so "##API_TOP" is no group, and only a parameter has brackets. They are static
    // so that they are compiled once.
    static const std::regex group(R"(#([A-Z_]+))");
    static const std::regex subgroup(R"(##([A-Z0-9_]+))");
    // On "###OSD_MODE[" the two-mark choice is tried first, fails at the third '#', and the
    // three-mark choice matches. Only the lower bound may carry a minus sign, and the id must be
    // in lower-case hexadecimal.
    static const std::regex param(R"((##|###)([A-Z0-9_]+)\[(-?[0-9]+),([0-9]+)\]\[id:0x([0-9a-f]+)\])");
    std::string g, s;
    for (size_t i = 0; i < m.lines.size(); ++i) {
        const std::string &l = m.lines[i];
        std::smatch x;
        if (i == 0) {
            if (l != "$SensorChannelNum:1") m.bad.push_back(l);
        } else if (i + 1 == m.lines.size()) {
            // The end marker is checked by place because it has three marks but no brackets and
            // fits none of the patterns. The same text anywhere earlier is therefore a bad line.
            if (l != "###FW_API_END") m.bad.push_back(l);
        } else if (std::regex_match(l, x, group)) {
            g = x[1];
            // Without this, the lines directly under AE would be credited to API_DUMP, the last
            // subgroup of GENERAL, and their two marks would be reported as wrong.
            s.clear();
            m.groups.push_back(g);
        } else if (std::regex_match(l, x, param)) {
            // Two marks: a line directly under its group, before any subgroup of it.
            const bool underGroup = x[1] == "##";
            // Marks and state must agree: two marks need an empty subgroup, three need a current
            // one. "##" inside API_TOP gives true != false and is bad; "###" there gives false !=
            // false and passes. A bad line of this sort is still kept as a parameter.
            if (underGroup != s.empty() || g.empty()) m.bad.push_back(l);
            // The pattern has already ensured digits, so the conversions can fail only by
            // overflow, which throws. The upper bound needs stoll, as 4294967295 is beyond a
            // signed 32-bit integer.
            m.params.push_back({g, s, x[2], std::stoll(x[3]), std::stoll(x[4]),
                                static_cast<u32>(std::stoul(x[5], nullptr, 16))});
        } else if (std::regex_match(l, x, subgroup)) {
            s = x[1];
            // Recorded together with its group, since one subgroup name may stand under two
            // groups: API_TRIGGER_AND_CONV gives one entry for GENERAL and another for AE.
            m.subgroups.emplace_back(g, s);
        } else {
            m.bad.push_back(l);
        }
    }
    return m;
}

// Writes and parses the file at the first call in the process, and hands the same object to later
// callers. A failed write is thus reported in whichever case calls first.
const menu_t &Menu()
{
    static const menu_t m = Parse(Written_File());
    return m;
}

}  // namespace

// Writes a file of its own instead of using Menu(), because the raw text is needed for the
// line-end checks.
TEST(ApiMenu, FileLinesAndTheirGrammar)
{
    const std::string text = Written_File();
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find("\n\n"), std::string::npos);  // every line ended by one line feed
    const menu_t m = Parse(text);
    // The total is 1 channel line, 10 groups, 60 subgroups, 936 parameters and 1 end line: 1008.
    // It is an ASSERT because the iterator ranges below reach 11 lines from the start and 4 from
    // the end.
    ASSERT_EQ(m.lines.size(), 1008u);
    EXPECT_TRUE(m.bad.empty()) << m.bad.size() << " bad, first: " << (m.bad.empty() ? "" : m.bad[0]);
    const std::vector<std::string> first = {
        "$SensorChannelNum:1", "#VERSION_CHECK", "##CALI_VERSION[0,4294967295][id:0x101]",
        "##SW3A_TUNE_VERSION[0,4294967295][id:0x102]", "##ISP_TUNE_VERSION[0,4294967295][id:0x103]", "#GENERAL",
        "##API_TOP", "###OSD_MODE[0,3][id:0x30202]", "###TPG_MODE[0,8][id:0x33301]",
        "###TPG_SFT_SPEED[0,255][id:0x33302]", "###MANUAL_MODE_ALL_MODULE[0,1][id:0x201]"};
    EXPECT_EQ(std::vector<std::string>(m.lines.begin(), m.lines.begin() + 11), first);
    const std::vector<std::string> last = {"###SENSOR_TEST_EXP_STEP[1,100][id:0x20214]",
                                           "###SENSOR_TEST_GAIN_STEP[4,1024][id:0x20215]",
                                           "###SENSOR_TEST_MODE[0,7][id:0x20216]", "###FW_API_END"};
    EXPECT_EQ(std::vector<std::string>(m.lines.end() - 4, m.lines.end()), last);
    // A set drops repeats, so the count below is 0 or 1 and tells only whether a line is present,
    // not how often it stands.
    const std::set<std::string> all(m.lines.begin(), m.lines.end());
    for (const char *line : {"###AE_DARK_MEAN_RO[0,10230][id:0x40185]", "###AWB_DETECT_ZONE_LEFT[-1000,1000][id:0x40217]",
                             "###DOL_ALL_OFFLINE[0,1][id:0x31a01]", "###SENSOR_HDR_MODE[0,3][id:0x20201]",
                             "###IR_CUT_ENABLE[0,1][id:0x10103]", "###IR_PROCESS[0,1][id:0x31126]",
                             "###FOCUS_POSITION[0,1600][id:0x10101]", "###MANUAL_MODE_DPC[0,1][id:0x203]",
                             "###DEBUG_OUT_MODE[0,49][id:0x33402]", "###SKIP_FRAME[0,2][id:0x33403]",
                             "###OUT_INDEX[0,15][id:0x33404]", "###DPC_BYPASS[0,1][id:0x31201]",
                             "###CLUT_BYPASS[0,1][id:0x30901]"})
        EXPECT_EQ(all.count(line), 1u) << line;
    // The menu in the program is the file after its channel line.
    size_t n = 0;
    while (g_apiMenu[n] != nullptr) n++;
    // The walk stops at the null pointer that ends the array. 1007 is the file's 1008 lines less
    // the channel line, so the end marker is counted.
    EXPECT_EQ(n, 1007u);
}

TEST(ApiMenu, GroupsAndSubgroupsInOrderWithTheirLineCounts)
{
    const menu_t &m = Menu();
    // The rows must stay in file order, as they are compared in sequence and not looked up. A
    // group's own lines come before its first subgroup. A line added to the menu changes its row
    // here, the group sum further down and the totals in the other cases.
    struct Sub {
        const char *group, *subgroup;  // subgroup "" for the group's own lines
        size_t lines;
    } subs[] = {
        {"VERSION_CHECK", "", 3},
        {"GENERAL", "API_TOP", 25}, {"GENERAL", "API_TRIGGER_AND_CONV", 14}, {"GENERAL", "API_SENSOR_MODE", 2},
        {"GENERAL", "API_IR_CUT", 2}, {"GENERAL", "API_DUMP", 18},
        {"AE", "", 3}, {"AE", "API_AE_CFG", 13}, {"AE", "API_AE_TRIGGER", 6}, {"AE", "API_AE_CONVERGE", 2},
        {"AE", "API_AE_TARGET_PARAM", 14}, {"AE", "API_AE_HIST_TARGET", 19}, {"AE", "API_AE_HIST_TARGET_DEBUG", 13},
        {"AE", "API_AE_FUNCTION", 13}, {"AE", "API_ANTI_FLICKER", 4}, {"AE", "API_FACE_AE", 14},
        {"AE", "API_FACE_INFO", 24}, {"AE", "API_AE_ADB_DEBUG", 8}, {"AE", "API_AE_SYNC", 11},
        {"AE", "API_HDR_RATIO_PARAM", 8}, {"AE", "API_HDR_RATIO_DEBUG", 8}, {"AE", "API_TRIGGER_AND_CONV", 14},
        {"AWB", "", 3}, {"AWB", "API_AWB_CFG", 3}, {"AWB", "API_AWB_FUNCTION", 19}, {"AWB", "API_AWB_DETECT_ZONE", 12},
        {"AWB", "API_AWB_MLCZ", 15}, {"AWB", "API_AWB_PREF_COLOR", 12}, {"AWB", "API_AWB_LIMIT_Y", 8},
        {"AWB", "API_AWB_LIGHT_SOURCE", 17}, {"AWB", "API_FACE_AWB", 11}, {"AWB", "API_AWB_EXTRA_COLOR", 18},
        {"AWB", "API_AWB_SPECIAL_GAIN", 14}, {"AWB", "API_AWB_SPECIAL_GAIN_WEIGHT", 7}, {"AWB", "API_AWB_NEUTRAL", 9},
        {"AWB", "API_AWB_SHRINK", 6},
        {"AF", "", 1}, {"AF", "API_AF_ACTUATOR_CFG", 8}, {"AF", "API_AF_PARAM", 11}, {"AF", "API_AF_LUX_PARAM", 17},
        {"IMAGE_CORRECTION", "API_DPC", 23}, {"IMAGE_CORRECTION", "API_BLACK_LEVEL", 6},
        {"IMAGE_CORRECTION", "API_LSC", 6}, {"IMAGE_CORRECTION", "API_DPF", 25},
        {"COLOR", "API_COLOR_MATRIX", 16}, {"COLOR", "API_CLUT", 1},
        {"DYNAMIC_RANGE", "API_DGN", 5}, {"DYNAMIC_RANGE", "API_CMB", 31}, {"DYNAMIC_RANGE", "API_LTM", 26},
        {"DYNAMIC_RANGE", "API_GAMMA", 3}, {"DYNAMIC_RANGE", "API_PCE", 16}, {"DYNAMIC_RANGE", "API_DEFOG", 4},
        {"SHARPEN_AND_NOISE", "API_DOL_NP", 7}, {"SHARPEN_AND_NOISE", "API_MVD", 24},
        {"SHARPEN_AND_NOISE", "API_RNR", 46}, {"SHARPEN_AND_NOISE", "API_DMS", 36},
        {"SHARPEN_AND_NOISE", "API_TNR", 39}, {"SHARPEN_AND_NOISE", "API_CNR", 36},
        {"SHARPEN_AND_NOISE", "API_YNR", 19}, {"SHARPEN_AND_NOISE", "API_LSH", 70},
        {"FUNCTION", "API_SCALE", 7}, {"FUNCTION", "API_SDE", 19}, {"FUNCTION", "API_RIR", 39},
        {"FUNCTION", "API_CALI_LNC", 3},  // and the end line: 4 lines under it in the file
    };
    const std::vector<std::string> groups = {"VERSION_CHECK", "GENERAL", "AE", "AWB", "AF", "IMAGE_CORRECTION",
                                             "COLOR", "DYNAMIC_RANGE", "SHARPEN_AND_NOISE", "FUNCTION"};
    EXPECT_EQ(m.groups, groups);
    std::vector<std::pair<std::string, std::string>> wantSubs;
    // A row with an empty name stands for a group's own lines and has no "##" heading in the file.
    // Four of the 64 rows are of that kind, which leaves the 60 subgroups.
    for (const Sub &s : subs)
        if (s.subgroup[0] != '\0') wantSubs.emplace_back(s.group, s.subgroup);
    EXPECT_EQ(m.subgroups, wantSubs);
    EXPECT_EQ(m.subgroups.size(), 60u);
    // Lines per (group, subgroup), in file order; a repeated subgroup counts on its own.
    std::vector<std::pair<std::string, size_t>> got;
    for (const menu_param_t &p : m.params) {
        const std::string key = p.group + "/" + p.subgroup;
        // Counts runs: a new entry opens whenever the key differs from the previous line's. A map
        // would lose the order and merge separated runs. A subgroup without parameters would open
        // no entry, and the comparison with the table would fail.
        if (got.empty() || got.back().first != key) got.emplace_back(key, 0);
        got.back().second++;
    }
    std::vector<std::pair<std::string, size_t>> want;
    for (const Sub &s : subs) want.emplace_back(std::string(s.group) + "/" + s.subgroup, s.lines);
    EXPECT_EQ(got, want);
    // Per group.
    std::map<std::string, size_t> perGroup;
    for (const menu_param_t &p : m.params) perGroup[p.group]++;
    // These are the sums of the rows above, for example GENERAL 25 + 14 + 2 + 2 + 18 = 61, and
    // together they make the 936 parameters.
    const std::map<std::string, size_t> wantGroup = {
        {"VERSION_CHECK", 3}, {"GENERAL", 61},         {"AE", 174},   {"AWB", 154},
        {"AF", 37},           {"IMAGE_CORRECTION", 60}, {"COLOR", 17}, {"DYNAMIC_RANGE", 85},
        {"SHARPEN_AND_NOISE", 277}, {"FUNCTION", 69 - 1}};  // the end line is no parameter
    EXPECT_EQ(perGroup, wantGroup);
}

TEST(ApiMenu, ParameterClassesRepeatsAndDistinctIds)
{
    const menu_t &m = Menu();
    ASSERT_EQ(m.params.size(), 936u);
    size_t version = 0, manual = 0, actuator = 0, sensor = 0, isp = 0, sw3a = 0, negative = 0, full = 0;
    // The classes cannot overlap: the version and manual ids lie below 0x10000, so their upper
    // half is 0, while the other classes need an upper half of 1 to 4. 0x31201 >> 16 is 3 and
    // counts as isp.
    for (const menu_param_t &p : m.params) {
        if (p.id >= 0x101 && p.id <= 0x103) version++;
        else if (p.id >= 0x201 && p.id <= 0x215) manual++;
        else if ((p.id >> 16) == 1) actuator++;
        else if ((p.id >> 16) == 2) sensor++;
        else if ((p.id >> 16) == 3) isp++;
        else if ((p.id >> 16) == 4) sw3a++;
        else ADD_FAILURE() << "id of no class: " << p.name << " " << std::hex << p.id;
        if (p.min < 0) negative++;
        // Full 32-bit range; the three expected are the version words at the top of the file.
        if (p.max == 4294967295ll) full++;
        EXPECT_LE(p.min, p.max) << p.name;
    }
    EXPECT_EQ(version, 3u);
    EXPECT_EQ(manual, 20u);
    EXPECT_EQ(actuator, 5u);
    EXPECT_EQ(sensor, 16u);
    EXPECT_EQ(isp, 532u);
    // The six class counts add up to the total: 3 + 20 + 5 + 16 + 532 + 360 = 936.
    EXPECT_EQ(sw3a, 360u);
    EXPECT_EQ(negative, 27u);
    EXPECT_EQ(full, 3u);

    // API_TRIGGER_AND_CONV stands twice with the same fourteen lines, ids 0x40115 to 0x40122.
    std::vector<std::vector<std::string>> trigger;
    std::map<std::string, std::vector<std::string>> whereByName;
    std::map<std::string, std::set<u32>> idsByName;
    std::map<u32, std::set<std::string>> namesById;
    // Starts empty, which equals no key because a key contains a slash. The first trigger line
    // therefore opens a list before back() is used on it.
    std::string lastKey;
    for (const menu_param_t &p : m.params) {
        const std::string key = p.group + "/" + p.subgroup;
        if (p.subgroup == "API_TRIGGER_AND_CONV") {
            if (key != lastKey) trigger.emplace_back();
            char line[128];
            // Puts the line together again without its marks, so comparing the two copies covers
            // name, range and id at once.
            snprintf(line, sizeof line, "%s[%lld,%lld][id:0x%x]", p.name.c_str(), p.min, p.max, p.id);
            trigger.back().push_back(line);
            EXPECT_GE(p.id, 0x40115u);
            EXPECT_LE(p.id, 0x40122u);
        }
        // Updated for every parameter, not just the trigger ones, so that a second run in the same
        // group would open a list of its own instead of joining the first.
        lastKey = key;
        whereByName[p.name].push_back(key);
        idsByName[p.name].insert(p.id);
        namesById[p.id].insert(p.name);
    }
    // An ASSERT, since both lists are indexed below.
    ASSERT_EQ(trigger.size(), 2u);
    EXPECT_EQ(trigger[0].size(), 14u);
    EXPECT_EQ(trigger[0], trigger[1]);
    EXPECT_EQ(whereByName["AE_STABLE_IN_RANGE0"], (std::vector<std::string>{"GENERAL/API_TRIGGER_AND_CONV",
                                                                            "AE/API_TRIGGER_AND_CONV"}));
    EXPECT_EQ(whereByName["AE_MANUAL_SET_PARAM_ENABLE"],
              (std::vector<std::string>{"AE/API_AE_TARGET_PARAM", "AE/API_AE_HIST_TARGET", "AE/API_HDR_RATIO_PARAM"}));
    EXPECT_EQ(idsByName["AE_MANUAL_SET_PARAM_ENABLE"], std::set<u32>{0x40125});
    for (const auto &[name, where] : whereByName) {
        // The one name that stands three times was checked above. Any other repeated name must be
        // a trigger line, found once in GENERAL and once more.
        if (where.size() == 1 || name == "AE_MANUAL_SET_PARAM_ENABLE") continue;
        EXPECT_EQ(where.size(), 2u) << name;
        EXPECT_EQ(where[0], "GENERAL/API_TRIGGER_AND_CONV") << name;
    }
    // 936 lines less the 14 of the second trigger copy and the 2 extra places of
    // AE_MANUAL_SET_PARAM_ENABLE leave 920 names. With 920 ids as well, and the two loops around
    // this, names and ids pair one to one.
    EXPECT_EQ(whereByName.size(), 920u);
    for (const auto &[name, ids] : idsByName) EXPECT_EQ(ids.size(), 1u) << name;
    EXPECT_EQ(namesById.size(), 920u);
    for (const auto &[id, names] : namesById) EXPECT_EQ(names.size(), 1u) << std::hex << id;
}

// One line per subgroup at least, typed from the event tables of the units that own the ids.
TEST(ApiMenu, LinesAgreeWithTheirOwnersEventTables)
{
    // The expected values are typed as literals, not read from the menu, so a wrong range or id
    // there shows as a difference. A changed range has to be changed here too when its line is in
    // this sample.
    struct Owner {
        const char *subgroup;  // where the line stands ("" for a group's own lines)
        const char *name;
        long long min, max;
        u32 id;
    } owners[] = {
        {"", "ISP_TUNE_VERSION", 0, 4294967295ll, 0x103},
        {"API_TOP", "TPG_MODE", 0, 8, 0x33301},
        {"API_TOP", "LSH_BYPASS", 0, 1, 0x31f01},
        {"API_TOP", "RIR_BYPASS", 0, 1, 0x32b01},
        {"API_TRIGGER_AND_CONV", "AE_STABLE_OUT_RANGE1", 1, 188, 0x40117},
        {"API_TRIGGER_AND_CONV", "AE_MAX_SPEED", 1, 100, 0x40122},
        {"API_SENSOR_MODE", "SENSOR_HDR_MODE", 0, 3, 0x20201},
        {"API_IR_CUT", "IR_PROCESS", 0, 1, 0x31126},
        {"API_DUMP", "VIN_ZSL_LOAD", 0, 1, 0x33503},
        {"API_DUMP", "VIN_DDR_PROCESS_NUM", 0, 511, 0x33504},
        {"", "AE_LOG_ENABLE", 0, 2, 0x40102},
        {"API_AE_CFG", "SENSOR_MIN_FPS", 1, 60, 0x20213},
        {"API_AE_TRIGGER", "AE_STABLE_OUT_RANGE", 2, 188, 0x40106},
        {"API_AE_CONVERGE", "AE_MAX_CONVERGE_SPEED", 30, 200, 0x4010e},
        {"API_AE_TARGET_PARAM", "AE_TARGET", 0, 1023, 0x40126},
        {"API_AE_HIST_TARGET", "AE_DARK_REF_HIGH", 1, 1023, 0x4016f},
        {"API_AE_HIST_TARGET_DEBUG", "AE_BRIGHT_UP_MEAN_RO", 0, 10230, 0x40186},
        {"API_AE_FUNCTION", "AE_MANUAL_ROI_Y", 0, 31, 0x40139},
        {"API_ANTI_FLICKER", "ANTI_FLICKER_AUTO", 0, 1, 0x40148},
        {"API_FACE_AE", "FACE_STATS_SEL", 0, 1, 0x4014c},
        {"API_FACE_INFO", "FACE_DETECT_IMG_H", 128, 3840, 0x40502},
        {"API_AE_ADB_DEBUG", "AE_ADB_DETECT_MODE", 0, 1, 0x4015a},
        {"API_AE_SYNC", "AE_IS_SLAVE_CAM", 0, 1, 0x40162},
        {"API_HDR_RATIO_PARAM", "AE_HDR_FIX_RATIO_EN", 0, 7, 0x4017e},
        {"API_HDR_RATIO_DEBUG", "AE_HDR_TARGET_MID_RO", 1, 1023, 0x40195},
        {"", "AWB_LOG_ENABLE", 0, 2, 0x40203},
        {"API_AWB_CFG", "ISP_WB_GAIN_G", 256, 3072, 0x40402},
        {"API_AWB_FUNCTION", "AWB_LUMA_WEIGHT_ENABLE", 0, 1, 0x4029a},
        {"API_AWB_FUNCTION", "AWB_SAT_PIXEL_THR", 2049, 4095, 0x40297},
        {"API_AWB_DETECT_ZONE", "AWB_DETECT_ZONE_LUX_END", 1, 1000, 0x40212},
        {"API_AWB_MLCZ", "AWB_MLCZ_HIT_PRC_BUF", 0, 512, 0x40225},
        {"API_AWB_PREF_COLOR", "AWB_PREF_COLOR_SHIFT_GAIN_B", 128, 512, 0x40235},
        {"API_AWB_LIMIT_Y", "AWB_LIMIT_Y_REF_LIGHT_IDX", 0, 6, 0x40238},
        {"API_AWB_LIGHT_SOURCE", "AWB_LIGHT_SOURCE_SCALE_TOP", 0, 1024, 0x40246},
        {"API_FACE_AWB", "FACE_AWB_FACE_SCALE", 10, 1000, 0x40253},
        {"API_AWB_EXTRA_COLOR", "AWB_EXTRA_COLOR_LIGHT_IDX", 0, 7, 0x40268},
        {"API_AWB_SPECIAL_GAIN", "AWB_SPECIAL_GAIN_D65_B", 256, 1024, 0x40275},
        {"API_AWB_SPECIAL_GAIN_WEIGHT", "AWB_SPECIAL_GAIN_WEIGHT_CWF", 0, 256, 0x4027d},
        {"API_AWB_NEUTRAL", "AWB_NEUTRAL_DEFAULT_GAIN_B", 256, 2048, 0x40286},
        {"API_AWB_SHRINK", "AWB_SHRINK_ENABLE", 0, 1, 0x4028b},
        {"", "AF_MODE", 0, 1, 0x40301},
        {"API_AF_ACTUATOR_CFG", "ZOOM_SET_ZERO", 0, 1, 0x10105},
        {"API_AF_ACTUATOR_CFG", "AF_FINE_SEARCH_ENABLE", 0, 1, 0x40315},
        {"API_AF_PARAM", "AF_SOURCE_SEL_YUV", 0, 1, 0x40303},
        {"API_AF_LUX_PARAM", "AF_LUMA_CHANGE_THR", 1, 4095, 0x40307},
        {"API_DPC", "DPC_DEBUG", 0, 1, 0x31202},
        {"API_BLACK_LEVEL", "BLACK_LEVEL_ENABLE", 0, 1, 0x30502},
        {"API_LSC", "LSC_ENABLE", 0, 1, 0x31e02},
        {"API_DPF", "DPF_DEBUG_MODE", 0, 7, 0x31303},
        {"API_COLOR_MATRIX", "COLOR_MATRIX_BYPASS", 0, 1, 0x30802},
        {"API_CLUT", "CLUT_SET", 0, 1, 0x30902},
        {"API_DGN", "DGN_BLC_STH_EN", 0, 1, 0x31004},
        {"API_CMB", "CMB_OUT_MODE", 0, 9, 0x30a02},
        {"API_CMB", "CMB_THRESH2_SVS", -4095, 4095, 0x30a19},
        {"API_CMB", "CMB_BL_VS_B", 0, 4095, 0x30a29},
        {"API_LTM", "LTM_LOG_LEVEL", 0, 2, 0x32009},
        {"API_GAMMA", "GGC_BYPASS", 0, 1, 0x31602},
        {"API_PCE", "PCE_LOCAL_WEIGHT_MIN", 0, 16, 0x32602},
        {"API_DEFOG", "GGC_DEFOG_GLOBAL_STRENGTH", 0, 100, 0x31621},
        {"API_DOL_NP", "DOL_NP_FIT_ORDER_MS", 1, 5, 0x32409},
        {"API_MVD", "MVD_DEBUG", 0, 1, 0x32302},
        {"API_RNR", "RTNR_DEBUG", 0, 1, 0x32d02},
        {"API_DMS", "DMS_DEBUG_MODE", 0, 31, 0x31102},
        {"API_TNR", "TNR_DEBUG_EN", 0, 1, 0x33c02},
        {"API_CNR", "CNR_MOTION_NOISE_GAIN", 0, 16383, 0x30b02},
        {"API_YNR", "YNR_NLM_SAD_GAIN", 0, 511, 0x33b02},
        {"API_LSH", "LSH_WEIGHT_LUT", 0, 100, 0x31f49},
        {"API_LSH", "LSH_DLTI_NEG_Y3", 0, 256, 0x31f40},
        {"API_LSH", "LSH_POS_STR2", 0, 16383, 0x31f2e},
        {"API_SCALE", "VIN_ROI", 0, 2, 0x33517},
        {"API_SDE", "SDE_BYPASS", 0, 1, 0x33201},
        {"API_SDE", "LSH_SDE_SHARPEN", 0, 1, 0x31f51},
        {"API_RIR", "RIR_DEBUG_MODE", 0, 7, 0x32b02},
        {"API_RIR", "RIR_COEF_23", 0, 8191, 0x32b11},
        {"API_CALI_LNC", "SENSOR_TEST_GAIN_STEP", 4, 1024, 0x20215},
    };
    const menu_t &m = Menu();
    std::set<std::string> covered;
    for (const Owner &o : owners) {
        // The comparisons below print only numbers; the trace adds the parameter's name to a
        // failure.
        SCOPED_TRACE(o.name);
        bool found = false;
        for (const menu_param_t &p : m.params) {
            // The group is not compared and the loop does not stop at a match, so a row for
            // API_TRIGGER_AND_CONV is held against both copies. An empty subgroup finds a group's
            // own lines in whichever group has the name.
            if (p.name != o.name || p.subgroup != o.subgroup) continue;
            found = true;
            EXPECT_EQ(p.min, o.min);
            EXPECT_EQ(p.max, o.max);
            EXPECT_EQ(p.id, o.id);
        }
        EXPECT_TRUE(found);
        covered.insert(o.subgroup);
    }
    // The check the other way round: a subgroup added to the menu without a row in the table fails
    // here.
    for (const auto &[group, subgroup] : m.subgroups) EXPECT_EQ(covered.count(subgroup), 1u) << subgroup;
}

// Ties the menu to the pipeline table: an isp parameter whose id routes to a module type missing
// from pipelineMaster fails here.
TEST(ApiMenu, IspBlockIdsRouteToAModuleOfThePipe)
{
    std::set<u32> piped;
    for (const hw_pipe_entry_t &r : pipelineMaster) piped.insert(r.modType);
    size_t n = 0;
    for (const menu_param_t &p : Menu().params) {
        if ((p.id >> 16) != 3) continue;
        n++;
        const s32 type = ISP_API_Route(p.id);
        // The sign is checked apart, as the cast below would turn -1 into 4294967295. The check
        // does not end the case, so a negative type also fails the lookup that follows.
        EXPECT_GE(type, 0) << p.name;
        // 0x3MMPP: module type MM - 1 (the ids of the software tone-mapping loop and of module
        // type 43 are routed to the blocks that serve them).
        EXPECT_EQ(piped.count(static_cast<u32>(type)), 1u) << p.name << " routes to type " << type;
    }
    // The same number as the isp class counted above; it keeps the loop from passing on a menu
    // that gave no such ids.
    EXPECT_EQ(n, 532u);
}
