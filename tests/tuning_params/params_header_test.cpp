// The header generator: exact text of its pieces, the record walk, whole headers and their
// failures (unopenable path, full disk).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "params_header.h"
#include "params_pattern.h"

namespace {

// The comment block of a key at an indentation.
std::string Block(const std::string &key, const std::string &indent = "")
{
    // The indentation goes before each of the five lines, and the block ends in a newline, so an
    // expectation can append the opening brace directly. Block("af", "    ") has four spaces
    // before the slash, before each star and before the closing line.
    return indent + "/*\n" + indent + "*\n" + indent + "* " + key + "\n" + indent + "*\n" + indent + "*/\n";
}

// Runs a piece of the generator with no file open and returns what it printed.
template <typename F>
std::string Text_Of(F &&piece)
{
    // The text reaches stdout only while g_paramsSaveInfo holds no open file, which SetUp ensures
    // by zeroing it. For a piece that opens its own file, such as Print_Struct, this returns just
    // what was printed beside the file.
    Stdout_Capture capture;
    piece();
    return capture.Stop();
}

// Walks one key per slash and steps into the record of each field found. For "sw3aParams/ae" the
// first round finds sw3aParams and makes its record the new desc, and the second finds ae there
// and returns it. An unknown key gives nullptr, and so does an empty path, since the loop then
// never runs.
const params_field_t *Field(const params_record_desc_t *desc, const char *path)
{
    const params_field_t *f = nullptr;
    std::string rest = path;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        // Without a slash, slash is npos and substr takes the whole rest, so the last key needs no
        // case of its own.
        std::string key = rest.substr(0, slash);
        f = Params_Find_Field(desc, key.c_str());
        if (f == nullptr) return nullptr;
        desc = f->record;
        rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
    }
    return f;
}

// The generator keeps its open file and its indentation depth in globals, so each test has to
// start from a known state. A depth left over from an earlier test would shift each expected
// indentation.
class ParamsHeader : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Zeroed means that no file is open and no write has failed, so pieces printed directly go
        // to stdout.
        memset(&g_paramsSaveInfo, 0, sizeof g_paramsSaveInfo);
        g_alignDepth = 0;
    }
    void TearDown() override { g_alignDepth = 0; }
};

// ------------------------------------------------------------------ pieces

TEST_F(ParamsHeader, VersionPrintsTheGivenCheckOrTheStoredOne)
{
    // The stored check 999 differs from the 82492 passed below, so the output shows which of the
    // two was printed. A nonzero last argument replaces the stored check and 0 prints the stored
    // one.
    version_t v = {1, 2, 3, 999};
    EXPECT_EQ(Text_Of([&] { Print_Version("tuneVersion", &v, 82492); }),
              Block("tuneVersion") + "{\n    1, 2, 3, 82492, /// major, minor, debug, check\n},\n");
    // A null name leaves out the comment block and starts at the brace.
    EXPECT_EQ(Text_Of([&] { Print_Version(nullptr, &v, 0); }),
              "{\n    1, 2, 3, 999, /// major, minor, debug, check\n},\n");
}

TEST_F(ParamsHeader, ScalarsCarryTheirCommentsAndRoisTheirLine)
{
    // Value-initialised, so the fields not set here print as 0 and the expected text is fixed.
    tune_ae_params_t ae{};
    ae.aeEnable = 1;
    ae.aeRoi.aeManualRoiEnable = 0;
    // The four numbers share one line, each padded to four characters: 300 gets one space and 4000
    // none.
    ae.aeRoi.roi = {10, 20, 300, 4000};
    ae.aeSyncParam.lumaComp = 4096;
    const params_field_t *aeField = Field(&g_tuneParamsDesc, "sw3aParams/ae");
    ASSERT_NE(aeField, nullptr);
    std::string text = Text_Of([&] { Print_Record_Fields(&ae, aeField->record); });
    // rfind with position 0 can match only at the start, so this is a prefix test: aeEnable has to
    // be the first thing printed, with no brace or block before it.
    EXPECT_EQ(text.rfind("1     ,  /// aeEnable, default 1, [0]disable, [1]enable\n", 0), 0u) << text.substr(0, 200);
    EXPECT_NE(text.find(Block("aeRoi") + "{\n    0     ,  /// aeManualRoiEnable, default 0, [0]auto, [1]manual AE region\n"
                        "    {10  , 20  , 300 , 4000},  /// roi left top width height\n},\n"),
              std::string::npos);
    // aeSyncParam's members describe themselves.
    EXPECT_NE(text.find("    4096  ,  /// slave luma compensation, default 4096, [256:65536] 4096 * masterY / slaveY\n"),
              std::string::npos);
    // ISP fields carry their key; rirBlcInEn its meaning.
    tune_isp_rir_v0_t rir{};
    // The two fields before rirBlcInEn stay 0, so the expected prefix also fixes the order of the
    // first three.
    rir.rirBlcInEn = 1;
    std::string rirText = Text_Of([&] { Print_Record_Fields(&rir, Field(&g_tuneParamsDesc, "ispParams/rir")->record); });
    EXPECT_EQ(rirText.rfind("0     ,  /// rirTuneEnable\n0     ,  /// rirInArray\n"
                            "1     ,  /// rirBlcInEn, input signal has the black level removed or not\n", 0),
              0u)
        << rirText.substr(0, 300);
}

TEST_F(ParamsHeader, ArraysBreakAfterPerLineValues)
{
    // The sixth word needs ten characters, more than the four a value is padded to. It has to come
    // out whole and unsigned, with the values after it simply moved along.
    const u32 words[7] = {1, 2, 3, 4, 5, 4294967295u, 7};
    struct case_t {
        u32 count, perLine;
        const char *text;
    } cases[] = {
        {7, 5, "{\n    1   , 2   , 3   , 4   , 5   ,\n    4294967295, 7   ,\n},\n"},
        {5, 5, "{\n    1   , 2   , 3   , 4   , 5   ,\n},\n"},
        {7, 0, "{\n    1   , 2   , 3   , 4   , 5   , 4294967295, 7   ,\n},\n"},
        {0, 0, "{\n},\n"},
    };
    // Seven values at five per line break after the fifth and again after the last. Five at five
    // per line break once, without an empty line before the closing brace. A perLine of 0 keeps
    // all values on one line, and a count of 0 leaves just the braces.
    for (const case_t &c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " per " << c.perLine);
        EXPECT_EQ(Text_Of([&] { Print_Array(words, c.count, c.perLine); }), c.text);
    }
    // Two rows of three take the first six of the seven words. Each row gets its own braces one
    // level deeper, and perLine 0 keeps a row on one line.
    EXPECT_EQ(Text_Of([&] { Print_Array2(words, 2, 3, 0); }),
              "{\n    {\n        1   , 2   , 3   ,\n    },\n    {\n        4   , 5   , 4294967295,\n    },\n},\n");
}

TEST_F(ParamsHeader, AfWeightPrintsFivePerLineAndAeMeshesWithoutComment)
{
    // The struct is tens of kilobytes, so it lives on the heap. make_unique also zeroes it, which
    // the mesh check below relies on when it looks for zeros.
    auto tune = std::make_unique<tune_params_t>();
    // Each weight equals its index, so a swapped or missing value shows in the text.
    for (u32 i = 0; i < 25; i++) tune->sw3aParams.af.afWeight[i] = i;
    std::string text = Text_Of([&] { Print_Sw3a_Struct(&tune->sw3aParams); });
    const std::string ind = "            ";  // sw3aParams { af { afWeight { values
    std::string expect = Block("afWeight", "        ") + "        {\n";
    for (u32 row = 0; row < 5; row++) {
        expect += ind;
        for (u32 k = 0; k < 5; k++) {
            char v[16];
            // Left-aligned in four characters, then the comma: row 2, k 3 gives 13, written as "13
            // ,". The fifth value of a row is followed by the newline in place of the space.
            snprintf(v, sizeof v, "%-4u,", row * 5 + k);
            expect += v;
            expect += k == 4 ? "\n" : " ";
        }
    }
    // Ending the expectation with the next field's block proves that nothing stands between the
    // closing brace of afWeight and afGammaLut.
    expect += "        },\n" + Block("afGammaLut", "        ");
    EXPECT_NE(text.find(expect), std::string::npos) << text.substr(text.find("afWeight") - 40, 600);
    // aeWeightTab: selector, then the six meshes without comment blocks, 15 values to a line.
    size_t tab = text.find("/// aeWeightTabSel");
    ASSERT_NE(tab, std::string::npos);
    // Cuts out the text from the selector's comment up to the block of aeConvParam, so the checks
    // below see nothing but the weight tables.
    std::string after = text.substr(tab, text.find(Block("aeConvParam", "        "), tab) - tab);
    EXPECT_EQ(after.find("/*"), std::string::npos);
    EXPECT_NE(after.find("\n            {\n                {\n                    0   , 0   ,"), std::string::npos);
    // The sum is 106 lines: the rest of the selector line, the opening brace of the mesh group,
    // six meshes of two brace lines and 15 value lines each, the brace closing the group and the
    // brace closing aeWeightTab.
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 1 + 1 + 6 * (2 + 15) + 1 + 1);
}

// Builds a column description. The column count includes the region: three texts describe a region
// and two params. A table without texts has to pass its count, such as 21 for a region and 20
// params. Columns without a text keep a null pointer.
dynamic_tab_desc_t Desc(std::initializer_list<const char *> texts, u8 expanded = 0, u32 columns = 0)
{
    dynamic_tab_desc_t d{};
    d.colNum = columns != 0 ? columns : static_cast<u32>(texts.size());
    d.expanded = expanded;
    u32 i = 0;
    for (const char *t : texts) d.colText[i++] = t;
    return d;
}

TEST_F(ParamsHeader, CompactGainTablePrintsLegendRulerAndExactRegions)
{
    dynamic_table_t<2> tab{};
    tab.validSize = 5;
    // The regions cover both styles: 1024 is a multiple of 1024 and prints as "1 * 1024", while
    // 1536 is not and prints as a plain number.
    tab.rows[0] = {1024, {5, -6}};
    // INT32_MIN shows that params print signed, and that eleven characters overflow the padding of
    // five without being cut.
    tab.rows[1] = {1536, {7, INT32_MIN}};
    tab.rows[2] = {3072, {0, 0}};
    tab.rows[3] = {0x80000000u, {1, 2}};  // a multiple of 1024 that no int holds
    // This is 4194303 * 1024, again above INT32_MAX, so it too prints as a plain unsigned number.
    tab.rows[4] = {0xFFFFFC00u, {3, 4}};
    dynamic_tab_desc_t desc = Desc({"gain, 1024 = 1x", "a", "b"});
    // The printer takes any table as a run of words: validSize first, then for each row the region
    // and its params. The cast holds as long as dynamic_table_t has exactly that layout.
    std::string text = Text_Of([&] { Print_Dynamic_Tab(reinterpret_cast<const u32 *>(&tab), "xGainInterpTab", &desc); });
    EXPECT_EQ(text, Block("xGainInterpTab") +
                        "{\n"
                        "    5     ,  /// validSize\n"
                        "    {\n"
                        "        /// [0]gain, 1024 = 1x\n"
                        "        /// [1]a\n"
                        "        /// [2]b\n"
                        "        /// 0          1      2\n"
                        "        {   1 * 1024, {5    , -6   }},\n"
                        "        {1536  , {7    , -2147483648}},\n"
                        "        {   3 * 1024, {0    , 0    }},\n"
                        "        {2147483648, {1    , 2    }},\n"
                        "        {4294966272, {3    , 4    }},\n"
                        "    },\n"
                        "},\n");
    // "GainSwitch" styles the same way.
    std::string sw = Text_Of([&] { Print_Dynamic_Tab(reinterpret_cast<const u32 *>(&tab), "dpcGainSwitchTab", &desc); });
    EXPECT_NE(sw.find("        {   3 * 1024, {0    , 0    }},\n"), std::string::npos);
}

TEST_F(ParamsHeader, CompactLuxTableAndEmptyTable)
{
    // These regions print as plain numbers padded to six characters, so the ruler leaves less room
    // after column 0 than in the gain table, where "   1 * 1024" takes eleven.
    dynamic_table_t<3> tab{};
    tab.validSize = 2;
    tab.rows[0] = {50, {188, 30, 100}};
    tab.rows[1] = {100, {1, 2, 3}};
    dynamic_tab_desc_t desc = Desc({"lux index 0, 50, 100, ...", "p", "q", "r"});
    const std::string legend = "        /// [0]lux index 0, 50, 100, ...\n"
                               "        /// [1]p\n"
                               "        /// [2]q\n"
                               "        /// [3]r\n"
                               "        /// 0     1      2      3\n";
    EXPECT_EQ(Text_Of([&] { Print_Dynamic_Tab(reinterpret_cast<const u32 *>(&tab), "aecLuxTargetTab", &desc); }),
              Block("aecLuxTargetTab") + "{\n    2     ,  /// validSize\n    {\n" + legend +
                  "        {50    , {188  , 30   , 100  }},\n"
                  "        {100   , {1    , 2    , 3    }},\n"
                  "    },\n},\n");
    // The two rows are still in memory, but validSize alone decides what is printed. The legend
    // and the inner braces stay, so the initializer keeps its shape.
    tab.validSize = 0;
    EXPECT_EQ(Text_Of([&] { Print_Dynamic_Tab(reinterpret_cast<const u32 *>(&tab), "aecLuxTargetTab", &desc); }),
              Block("aecLuxTargetTab") + "{\n    0     ,  /// validSize\n    {\n" + legend + "    },\n},\n");
}

TEST_F(ParamsHeader, ExpandedTablePrintsRowsSixteenValuesToALine)
{
    dynamic_lut_t<20> lut{};
    lut.validSize = 1;
    lut.rows[0].region = 1024;
    // The last param has its top bit set and is expected as 2147483648: the expanded form prints
    // params unsigned, while the compact one above prints them signed.
    for (u32 i = 0; i < 20; i++) lut.rows[0].params[i] = i == 19 ? 0x80000000u : i;
    // No column texts, hence no legend. The count of 21 is the region plus 20 params.
    dynamic_tab_desc_t desc = Desc({}, 1, 21);
    std::string expect = Block("npLutTab") + "{\n    1     ,  /// validSize\n    {\n        {\n"
                                             "            1024  ,  /// region\n            {\n                ";
    // Writes the first 16 values padded to four characters, 7 becoming "7   , ". The sixteenth
    // ends its line with no space after the comma. The padding sum works because these numbers
    // have one or two digits; one longer than four would wrap the unsigned subtraction.
    for (u32 i = 0; i < 16; i++) expect += std::to_string(i) + std::string(4 - std::to_string(i).size(), ' ') + (i == 15 ? ",\n" : ", ");
    // The remaining four of the 20 params go on a second line.
    expect += "                16  , 17  , 18  , 2147483648,\n            },\n        },\n    },\n},\n";
    EXPECT_EQ(Text_Of([&] { Print_Dynamic_Tab(reinterpret_cast<const u32 *>(&lut), "npLutTab", &desc); }), expect);
    // The empty expanded table: the validSize line and an empty row group.
    lut.validSize = 0;
    EXPECT_EQ(Text_Of([&] { Print_Dynamic_Tab(reinterpret_cast<const u32 *>(&lut), "npLutTab", &desc); }),
              Block("npLutTab") + "{\n    0     ,  /// validSize\n    {\n    },\n},\n");
}

TEST_F(ParamsHeader, RowCountedMatrixPrintsItsValidRowsAndCompanions)
{
    cal_color_matrix_tab_t m{};
    m.validRowSize = 2;
    // Row 0 holds 0 to 8 and row 1 starts at 10, so a wrong row stride would show at once.
    for (u32 r = 0; r < 2; r++)
        for (u32 c = 0; c < 9; c++) m.calColorMatrix[r][c] = r * 10 + c;
    m.calColorMatrixRGPos[0] = 2048;
    m.calColorMatrixRGPos[1] = 2662;
    m.calColorMatrixBGPos[0] = 3277;
    m.calColorMatrixBGPos[1] = 2253;
    const params_field_t *f = Field(&g_calibrationParamsDesc, "ccm/calColorMatrixTab");
    ASSERT_NE(f, nullptr);
    // Print_Record_Fields prints the fields without braces around the record, so the text starts
    // at validRowSize. The two position arrays are cut to the two valid rows as well, although
    // they have room for ten.
    const std::string expect = "2     ,  /// validRowSize\n" + Block("calColorMatrix") +
                               "{\n"
                               "    {\n        0   , 1   , 2   , 3   , 4   , 5   , 6   , 7   , 8   ,\n    },\n"
                               "    {\n        10  , 11  , 12  , 13  , 14  , 15  , 16  , 17  , 18  ,\n    },\n"
                               "},\n" +
                               Block("calColorMatrixRGPos") + "{\n    2048, 2662,\n},\n" + Block("calColorMatrixBGPos") +
                               "{\n    3277, 2253,\n},\n";
    EXPECT_EQ(Text_Of([&] { Print_Record_Fields(&m, f->record); }), expect);
    // A position beyond validRowSize is never dropped: the JSON carries all ten.
    m.calColorMatrixRGPos[4] = 7;
    EXPECT_NE(Text_Of([&] { Print_Record_Fields(&m, f->record); })
                  .find(Block("calColorMatrixRGPos") + "{\n    2048, 2662, 0   , 0   , 7   ,\n},\n"),
              std::string::npos);
}

TEST_F(ParamsHeader, IndentationStopsAboveDepthNine)
{
    const u32 word = 5;
    // Depth 9 still indents, by 9 * 4 = 36 spaces. The value sits at depth 10 and gets none, and
    // the closing brace is back at 36.
    g_alignDepth = 9;
    EXPECT_EQ(Text_Of([&] { Print_Array(&word, 1, 0); }), std::string(36, ' ') + "{\n5   ,\n" + std::string(36, ' ') + "},\n");
    // Depth goes on being counted where it no longer indents; otherwise the closing brace would
    // land on the wrong level.
    EXPECT_EQ(g_alignDepth, 9);
    // From depth 10 on, the braces are not indented either.
    g_alignDepth = 10;
    EXPECT_EQ(Text_Of([&] { Print_Array(&word, 1, 0); }), "{\n5   ,\n},\n");
    // Closing never goes below depth 0.
    g_alignDepth = 0;
    EXPECT_EQ(Text_Of([] { Dec_Alignment(0); }), "}\n");
    EXPECT_EQ(g_alignDepth, 0);
}

TEST_F(ParamsHeader, GuardIsAnIdentifierFromTheBaseName)
{
    // The folders are dropped up to the last slash, letters become capitals, and each character
    // that is neither letter nor digit becomes an underscore. A path ending in a slash has no base
    // name and gives an empty guard.
    const struct {
        const char *path;
        const char *guard;
    } cases[] = {
        {"tune_header.h", "TUNE_HEADER_H"},   {"/mnt/tuning.h", "TUNING_H"},  {"/mnt/cal.h", "CAL_H"},
        {"a.b-C9.x", "A_B_C9_X"},             {"../out dir/x+y.h", "X_Y_H"}, {"dir/", ""},
        {"9lives.h", "9LIVES_H"},
    };
    // The 9 at the start of "9lives.h" is kept. It still makes an identifier because Print_Ifndef
    // puts two underscores in front.
    for (const auto &c : cases) EXPECT_EQ(Params_Header_Guard(c.path), c.guard) << c.path;
    // A name of 4000 characters has to come back whole, so the guard is not held to a fixed
    // length.
    const std::string longPath(4000, 'p');
    EXPECT_EQ(Params_Header_Guard(longPath.c_str()), std::string(4000, 'P'));
    EXPECT_EQ(Text_Of([] { Print_Ifndef("/mnt/tuning.h"); }), "#ifndef __TUNING_H__\n#define __TUNING_H__\n");
}

TEST_F(ParamsHeader, PieceLongerThanTheLineBufferIsWrittenWhole)
{
    FILE *file = fopen("long.txt", "wb");
    ASSERT_NE(file, nullptr);
    // Set by hand what an open header file looks like to Print_Line, so the piece goes to the file
    // and not to stdout.
    g_paramsSaveInfo.isOpen = 1;
    g_paramsSaveInfo.file = file;
    // Three times the line buffer, so the text cannot fit even before the indentation and the
    // ending are added.
    const std::string text(3 * PARAMS_LINE_BUF_SIZE, 'x');
    Print_Line("  ", "%s|\n", text.c_str());
    EXPECT_EQ(g_paramsSaveInfo.writeFailed, 0);
    fclose(file);
    // The file is closed, so the global must let go of its pointer before anything else prints.
    memset(&g_paramsSaveInfo, 0, sizeof g_paramsSaveInfo);
    // The two spaces in front and the bar at the end show that neither end of the text was lost.
    EXPECT_EQ(Params_Read_Text_File("long.txt"), "  " + text + "|\n");
}

// ------------------------------------------------------------------ whole headers

std::string Banner()
{
    // Takes the banner from the generator itself, so the whole-file expectations hold whatever its
    // wording is. It needs the state without an open file.
    return Text_Of([] { Print_Liscense(); });
}

TEST_F(ParamsHeader, KindTwoPrintsOnlyBannerAndGuard)
{
    // Kind 2 is neither tuning nor calibration, so no struct body is printed and the word is there
    // just to pass a pointer that is not null.
    u32 dummy = 0;
    std::string out = Text_Of([&] { EXPECT_EQ(Print_Struct(&dummy, 2, "k2.h"), RET_OK); });
    EXPECT_EQ(out, "save k2.h successs \n");
    EXPECT_EQ(Params_Read_Text_File("k2.h"), Banner() + "#ifndef __K2_H__\n#define __K2_H__\n#endif\n");
    // Without this, an empty banner would go unnoticed, as the comparison above takes its banner
    // from the same function.
    EXPECT_EQ(Banner().rfind("/*\n", 0), 0u);
}

TEST_F(ParamsHeader, TuningHeaderHasItsOrderAndLeavesTheDepthAsItFoundIt)
{
    auto tune = std::make_unique<tune_params_t>();
    Params_Pattern_Fill(PARAMS_KIND_TUNING, tune.get(), 2);
    // The depth persists between calls and a complete header brings it back to where it was.
    g_alignDepth = 3;
    Text_Of([&] { EXPECT_EQ(Print_Struct(tune.get(), PARAMS_KIND_TUNING, "deeper.h"), RET_OK); });
    EXPECT_EQ(g_alignDepth, 3);
    // Three levels of four spaces: even the outermost braces start at the depth found on entry.
    EXPECT_NE(Params_Read_Text_File("deeper.h").find("\n" + std::string(12, ' ') + "{\n"), std::string::npos);
    g_alignDepth = 0;
    std::string out = Text_Of([&] { EXPECT_EQ(Print_Struct(tune.get(), PARAMS_KIND_TUNING, "tune_header.h"), RET_OK); });
    EXPECT_EQ(g_alignDepth, 0);
    // With the file open, stdout carries just the struct sizes and the save line.
    EXPECT_EQ(out, "tune_params_t 82492, tune_sw3a_params_t 21824, tune_isp_params_t 60612 \nsave tune_header.h successs \n");
    std::string text = Params_Read_Text_File("tune_header.h");
    std::string head = Banner() + "#ifndef __TUNE_HEADER_H__\n#define __TUNE_HEADER_H__\n";
    ASSERT_EQ(text.rfind(head, 0), 0u);
    // The top level in order, each at the outermost depth; the size line is not in the file.
    size_t at = head.size();
    for (const char *key : {"tuneVersion", "sw3aParams", "ispParams", "reserved"}) {
        // A block without indentation matches at the outermost level only, because a deeper one
        // has spaces before its second line. Each search starts behind the previous match, so keys
        // in the wrong order are reported as missing.
        size_t found = text.find(Block(key), at);
        ASSERT_NE(found, std::string::npos) << key;
        at = found + 1;
    }
    EXPECT_EQ(text.find("tune_params_t"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 7), "#endif\n");
    // Inside sw3aParams: both versions, then ae, awb, af; the stored check of sw3aAlgoVersion.
    char algo[96];
    const version_t &v = tune->sw3aParams.sw3aAlgoVersion;
    // Four spaces for the block and eight for the numbers, because sw3aAlgoVersion is one level
    // inside sw3aParams.
    snprintf(algo, sizeof algo, "    {\n        %u, %u, %u, %u, /// major", v.major, v.minor, v.debug, v.check);
    EXPECT_NE(text.find(Block("sw3aAlgoVersion", "    ") + algo), std::string::npos);
    // The other versions print the size of their struct as the check, 21824 for sw3aParams and
    // 60612 for ispParams, whatever the struct stores there.
    EXPECT_NE(text.find(", 21824, /// major"), std::string::npos);
    EXPECT_NE(text.find(", 60612, /// major"), std::string::npos);
    // Every brace opened is closed.
    EXPECT_EQ(std::count(text.begin(), text.end(), '{'), std::count(text.begin(), text.end(), '}'));
}

TEST_F(ParamsHeader, CalibrationHeaderPrintsRgbirMatrixWithoutItsOwnBlock)
{
    auto cal = std::make_unique<calibration_params_t>();
    Params_Pattern_Fill(PARAMS_KIND_CALIBRATION, cal.get(), 6);
    std::string out = Text_Of([&] { EXPECT_EQ(Print_Struct(cal.get(), PARAMS_KIND_CALIBRATION, "cal.h"), RET_OK); });
    EXPECT_EQ(out, "calibration_params_t 271036 \nsave cal.h successs \n");
    std::string text = Params_Read_Text_File("cal.h");
    EXPECT_NE(text.find(Block("calVersion") + "{\n    " + std::to_string(cal->calVersion.major)), std::string::npos);
    EXPECT_NE(text.find(", 271036, /// major"), std::string::npos);
    size_t rgbir = text.find(Block("rgbir"));
    ASSERT_NE(rgbir, std::string::npos);
    char isValid[128];
    // The matrix opens its brace right after isValid, with no comment block naming
    // calColorMatrixTab in between.
    snprintf(isValid, sizeof isValid, "    %-6u,  /// isValid\n    {\n        %-6u,  /// validRowSize\n",
             cal->rgbir.isValid, cal->rgbir.calColorMatrixTab.validRowSize);
    EXPECT_EQ(text.compare(rgbir + Block("rgbir").size(), 2, "{\n"), 0);
    // Compares the position, not just the presence: the text must follow directly on the block of
    // rgbir and the two characters of its opening brace line.
    EXPECT_EQ(text.find(isValid, rgbir), rgbir + Block("rgbir").size() + 2);
    // Each white-balance mesh prints its own extraLightNum.
    size_t low = text.find(Block("awbMeshLow", "    "));
    size_t high = text.find(Block("awbMeshHigh", "    "));
    ASSERT_NE(low, std::string::npos);
    ASSERT_NE(high, std::string::npos);
    char line[64];
    snprintf(line, sizeof line, "        %-6u,  /// extraLightNum\n", cal->wb.awbMeshLow.extraLightNum);
    // The count of the low mesh must turn up before the high mesh begins. A missing line fails
    // too, since npos is larger than any position.
    EXPECT_LT(text.find(line, low), high);
    snprintf(line, sizeof line, "        %-6u,  /// extraLightNum\n", cal->wb.awbMeshHigh.extraLightNum);
    EXPECT_NE(text.find(line, high), std::string::npos);
}

TEST_F(ParamsHeader, UnopenablePathSendsTheTextToStdoutWithoutSaveLine)
{
    auto tune = std::make_unique<tune_params_t>();
    Params_Pattern_Fill(PARAMS_KIND_TUNING, tune.get(), 1);
    ASSERT_EQ(Print_Struct(tune.get(), PARAMS_KIND_TUNING, "good.h"), RET_OK);
    const std::string file = Params_Read_Text_File("good.h");
    // A folder of that name cannot be opened for writing, and the second path fails because its
    // parent does not exist. A folder left by an earlier run does no harm, as create_directory
    // accepts an existing one.
    std::filesystem::create_directory("dir.h");
    for (const char *path : {"dir.h", "no/such/folder.h"}) {
        SCOPED_TRACE(path);
        s32 ret = 0;
        std::string out = Text_Of([&] { ret = Print_Struct(tune.get(), PARAMS_KIND_TUNING, path); });
        EXPECT_EQ(ret, RET_NOTHING_TO_DO);
        // The text the file would hold with its own guard, the size line printed after the guard; no
        // "save" line.
        const std::string goodGuard = "#ifndef __GOOD_H__\n#define __GOOD_H__\n";
        const std::string guard =
            "#ifndef __" + Params_Header_Guard(path) + "__\n#define __" + Params_Header_Guard(path) + "__\n";
        std::string expect = file;
        // Turns the text of good.h into the expected output by swapping its guard, DIR_H for the
        // first path and FOLDER_H for the second, and adding the size line where it appears on
        // stdout.
        expect.replace(expect.find(goodGuard), goodGuard.size(),
                       guard + "tune_params_t 82492, tune_sw3a_params_t 21824, tune_isp_params_t 60612 \n");
        // Compared with == so that a failure prints the first 600 characters and not two whole
        // headers.
        EXPECT_TRUE(out == expect) << out.substr(0, 600);
        EXPECT_EQ(out.find("save "), std::string::npos);
    }
}

TEST_F(ParamsHeader, RefusesAbsentArgumentsSilently)
{
    u32 dummy = 0;
    s32 a = 0, b = 0;
    std::string out = Text_Of([&] {
        // The missing struct is refused before the path is opened, which the check for x.h at the
        // end confirms.
        a = Print_Struct(nullptr, PARAMS_KIND_TUNING, "x.h");
        b = Print_Struct(&dummy, PARAMS_KIND_TUNING, nullptr);
    });
    EXPECT_EQ(a, RET_BAD_VALUE);
    EXPECT_EQ(b, RET_BAD_VALUE);
    EXPECT_EQ(out, "");
    EXPECT_FALSE(std::filesystem::exists("x.h"));
}

TEST_F(ParamsHeader, FullDiskFailsWithoutSaveLine)
{
    auto cal = std::make_unique<calibration_params_t>();
    Params_Pattern_Fill(PARAMS_KIND_CALIBRATION, cal.get(), 3);
    // On Linux /dev/full opens normally and fails on writing. The long calibration text and the
    // short kind 2 text are both tried, because a short one can sit in the stdio buffer until it
    // is flushed or closed.
    for (u32 kind : {static_cast<u32>(PARAMS_KIND_CALIBRATION), 2u}) {
        SCOPED_TRACE(kind);
        s32 ret = 0;
        std::string out = Text_Of([&] { ret = Print_Struct(cal.get(), kind, "/dev/full"); });
        EXPECT_EQ(ret, RET_FAILED);
        // Only the save line is ruled out, as other text may still reach stdout.
        EXPECT_EQ(out.find("save "), std::string::npos) << out;
        // The depth has to return to 0 after a failed write too, or the next header would start
        // indented.
        EXPECT_EQ(g_alignDepth, 0);
    }
}

}  // namespace
