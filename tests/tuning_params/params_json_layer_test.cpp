// The thin JSON access layer and the field readers and writers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "params_json.h"
#include "params_pattern.h"

namespace {

// The error flag is global to the JSON layer, so it is cleared on both sides of each test. The
// fixture owns the tree in m_root, whether it was parsed or built by the test, and TearDown frees
// it.
class JsonLayer : public ::testing::Test {
protected:
    void SetUp() override { Json_Test_Reset_Error_State(); }
    void TearDown() override
    {
        Json_Delete(&m_root);
        Json_Test_Reset_Error_State();
    }
    // Frees the previous tree first, so items fetched from it must not be used after a second
    // call. The returned pointer stays owned by the fixture. It is nullptr when the text is
    // refused.
    cJSON *Parse(const char *text)
    {
        Json_Delete(&m_root);
        m_root = Json_Parse(text);
        return m_root;
    }
    cJSON *m_root = nullptr;
};

TEST_F(JsonLayer, MemberLookupIgnoresLetterCaseAndReportsMissingKeys)
{
    ASSERT_NE(Parse(R"({"AeEnable": 7, "other": 1})"), nullptr);
    Stdout_Capture out;
    // The file spells the key "AeEnable"; neither of the two spellings asked for matches it
    // exactly.
    EXPECT_EQ(Json_Get_Int_Val(m_root, "aeenable"), 7);
    EXPECT_EQ(Json_Get_Int_Val(m_root, "AEENABLE"), 7);
    // Checked before the failing lookup, so the flag seen at the end can come only from the absent
    // key.
    EXPECT_EQ(g_parseErr, 0);
    EXPECT_EQ(Json_Get_Item(m_root, "absent"), nullptr);
    EXPECT_EQ(out.Stop(), "failed to find absent \n");
    EXPECT_EQ(g_parseErr, 1);
}

TEST_F(JsonLayer, IntegersSaturateAndNonNumbersReadZero)
{
    ASSERT_NE(Parse(R"({"big": 4294967295, "neg": -5000000000, "str": "12", "flag": true,
                        "nul": null, "obj": {}, "frac": 2.9})"),
              nullptr);
    // 4294967295 is above INT32_MAX and stops there, -5000000000 stops at INT32_MIN, and 2.9 loses
    // its fraction.
    EXPECT_EQ(Json_Get_Int_Val(m_root, "big"), INT32_MAX);
    EXPECT_EQ(Json_Get_Int_Val(m_root, "neg"), INT32_MIN);
    EXPECT_EQ(Json_Get_Int_Val(m_root, "frac"), 2);
    // A value of the wrong type reads as 0 without raising the flag, so a caller cannot tell it
    // from a real 0. Even the string "12" is not converted.
    for (const char *key : {"str", "flag", "nul", "obj"}) EXPECT_EQ(Json_Get_Int_Val(m_root, key), 0) << key;
    EXPECT_EQ(g_parseErr, 0);
}

TEST_F(JsonLayer, MissingArrayElementNamesTheArraysOwnKey)
{
    ASSERT_NE(Parse(R"({"tab": [1, 2]})"), nullptr);
    cJSON *tab = Json_Get_Item(m_root, "tab");
    Stdout_Capture out;
    // Index 1 is the last valid one and prints nothing, so the message below comes from index 2
    // alone.
    EXPECT_EQ(Json_Get_Array_Int_Val(tab, 1), 2);
    EXPECT_EQ(Json_Get_Array_Item(tab, 2), nullptr);
    EXPECT_EQ(out.Stop(), "failed to find obj from tab[2] \n");
    EXPECT_EQ(g_parseErr, 1);
    EXPECT_EQ(Json_Get_Array_Size(tab), 2);
}

TEST_F(JsonLayer, AbsentArgumentsDoNothing)
{
    // One capture spans all the calls: none of them may print anything or set the flag. Lookups
    // and creators give nullptr, adders and counts give 0, and only the table parser answers with
    // an error code.
    Stdout_Capture out;
    EXPECT_EQ(Json_Parse(nullptr), nullptr);
    EXPECT_EQ(Json_Get_Item(nullptr, "key"), nullptr);
    EXPECT_EQ(Json_Get_Int_Val(nullptr, "key"), 0);
    EXPECT_EQ(Json_Get_Array_Item(nullptr, 0), nullptr);
    EXPECT_EQ(Json_Get_Array_Int_Val(nullptr, 0), 0);
    EXPECT_EQ(Json_Get_Array_Size(nullptr), 0);
    EXPECT_EQ(Json_Create_Object_To_Object(nullptr, "k"), nullptr);
    EXPECT_EQ(Json_Create_Array_To_Object(nullptr, "k"), nullptr);
    EXPECT_EQ(Json_Create_Object_To_Array(nullptr), nullptr);
    EXPECT_EQ(Json_Add_Int_To_Object(nullptr, "k", 1), 0);
    EXPECT_EQ(Json_Add_Int_Array_To_Object(nullptr, "k", nullptr, 0), 0);
    EXPECT_EQ(Json_Add_Int_Array_To_Array(nullptr, nullptr, 0), 0);
    EXPECT_EQ(Json_Add_Item_To_Object(nullptr, "k", nullptr), 0);
    EXPECT_EQ(Json_Add_Item_To_Array(nullptr, nullptr), 0);
    EXPECT_EQ(Json_Print(nullptr), nullptr);
    Json_Delete(nullptr);
    u32 words[4] = {};
    EXPECT_EQ(Parse_Array(nullptr, words, 4, "k"), 0u);
    EXPECT_EQ(Parse_Array2(nullptr, words, 2, 2, "k"), 0u);
    EXPECT_EQ(Parse_Dynamic_Table(nullptr, words, 1, "k"), RET_BAD_VALUE);
    EXPECT_EQ(out.Stop(), "");
    EXPECT_EQ(g_parseErr, 0);
}

TEST_F(JsonLayer, ErrorStringReportsContextThenFlagThenNothing)
{
    {
        Stdout_Capture out;
        EXPECT_EQ(Json_Get_Error_String(nullptr), nullptr);
        // With the flag set and no parse position to show, the general message is returned and
        // printed.
        Json_Set_Err_Status(1);
        EXPECT_STREQ(Json_Get_Error_String(nullptr), "failed to parse property");
        EXPECT_EQ(out.Stop(), "Error: failed to parse property \n");
    }
    {
        // cJSON stops one character past the stray comma.
        EXPECT_EQ(Parse("{\"a\": 1,, \"b\": 2}"), nullptr);
        Stdout_Capture out;
        const char *context = Json_Get_Error_String(nullptr);
        std::string printed = out.Stop();
        ASSERT_NE(context, nullptr);
        EXPECT_STREQ(context, " \"b\": 2}");
        char expected[400];
        // The format both pads and cuts to 300 characters, so this context of 8 is printed behind
        // 292 spaces, while the returned string is not padded.
        snprintf(expected, sizeof expected, "Error before: %300.300s \n", " \"b\": 2}");
        EXPECT_EQ(printed, expected);
    }
    // The next parse clears both.
    ASSERT_NE(Parse("{}"), nullptr);
    // A parse that succeeds removes the flag and the old context, so an earlier failure is not
    // reported for the new text.
    EXPECT_EQ(Json_Get_Error_String(nullptr), nullptr);
}

// Text the JSON library would take but reads as something else: a leading zero, a point without
// digits after it, a key cut at an escaped NUL. Each is refused naming its property's key; the
// same numbers written plainly, and a NUL inside a value, are taken.
TEST_F(JsonLayer, NumbersAndKeysTheLibraryWouldMisreadAreRefusedByTheirKey)
{
    struct {
        const char *text;
        const char *report;  // empty: taken
    } cases[] = {
        {"{\"gain\": 007}", "property \"gain\" at line 1, byte 9: a number may not start with a zero"},
        {"{\"row\": [1, -02]}", "property \"row\" at line 1, byte 12: a number may not start with a zero"},
        {"{\"a\": 1,\n \"ratio\": 5.}", "property \"ratio\" at line 2, byte 19: a number's point needs digits after it"},
        {"{\"a\\u0000b\": 1}", "property \"a\\u0000b\" at line 1, byte 11: a key may not hold a NUL character"},
        {"{\"gain\": 7, \"zero\": 0, \"f\": 0.5, \"n\": -0.25, \"e\": 1e3, \"s\": \"0070 5. \\u0000\"}", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const bool refused = c.report[0] != '\0';
        // The parse itself must fail; the report is fetched afterwards through
        // Json_Get_Error_String.
        EXPECT_EQ(Parse(c.text) == nullptr, refused);
        Stdout_Capture out;
        const char *error = Json_Get_Error_String(nullptr);
        const std::string printed = out.Stop();
        if (!refused) {
            // The accepted text holds "0070 5." and an escaped NUL inside a string value, so the
            // number and key rules must leave string values alone.
            EXPECT_EQ(error, nullptr) << printed;
            continue;
        }
        EXPECT_EQ(printed, std::string("Error: ") + c.report + " \n");
    }
}

TEST_F(JsonLayer, ParseErrorContextIsCutAt300Characters)
{
    // The 500 letters make the rest of the text longer than the limit, wherever in the first few
    // characters the parser stops.
    std::string text = "{\"a\": x" + std::string(500, 'y') + "}";
    EXPECT_EQ(Parse(text.c_str()), nullptr);
    Stdout_Capture out;
    const char *context = Json_Get_Error_String(nullptr);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(strlen(context), 300u);
    // The context is exactly 300 long, so the padding adds nothing and the printed text equals the
    // returned one.
    EXPECT_EQ(out.Stop(), "Error before: " + std::string(context) + " \n");
}

TEST_F(JsonLayer, DeleteClearsFlagAndPointer)
{
    m_root = Json_Create_Object();
    Json_Set_Err_Status(1);
    // Takes the address of the pointer so that it can be set to null; TearDown then calls
    // Json_Delete again on a null m_root.
    Json_Delete(&m_root);
    EXPECT_EQ(m_root, nullptr);
    EXPECT_EQ(g_parseErr, 0);
}

TEST_F(JsonLayer, ScalarsAreWrittenUnsignedAndArraysSigned)
{
    m_root = Json_Create_Object();
    // The same word reads differently by path: 0xFFFFFFFF becomes 4294967295 as a scalar and -1 in
    // an array.
    const u32 words[3] = {0xFFFFFFFFu, 0x80000000u, 7};
    EXPECT_EQ(Json_Add_Int_To_Object(m_root, "scalar", 0xFFFFFFFFu), 1);
    EXPECT_EQ(Json_Add_Int_Array_To_Object(m_root, "array", words, 3), 1);
    EXPECT_EQ(Json_Add_Int_Array_To_Object(m_root, "empty", words, 0), 1);
    cJSON *rows = Json_Create_Array_To_Object(m_root, "rows");
    EXPECT_EQ(Json_Add_Int_Array_To_Array(rows, words + 2, 1), 1);
    cJSON *item = Json_Create_Object_To_Array(rows);
    // Once added, the numbers belong to the tree and are freed with m_root.
    EXPECT_EQ(Json_Add_Item_To_Object(item, "n", cJSON_CreateNumber(1)), 1);
    EXPECT_EQ(Json_Add_Item_To_Array(rows, cJSON_CreateNumber(2)), 1);
    char *text = cJSON_PrintUnformatted(m_root);
    EXPECT_STREQ(text, R"({"scalar":4294967295,"array":[-1,-2147483648,7],"empty":[],"rows":[[7],{"n":1},2]})");
    // The printed text is a separate allocation that deleting the tree does not free.
    cJSON_free(text);
}

TEST_F(JsonLayer, ArraysAreReadWholeOrRefusedBeyondCapacity)
{
    ASSERT_NE(Parse(R"({"w3": [1, -1, 4294967295], "w5": [1, 2, 3, 4, 5], "ver": [1, 2]})"), nullptr);
    u32 words[4] = {9, 9, 9, 9};
    // Both -1 and 4294967295 store as 0xFFFFFFFF, so arrays written signed read back to the same
    // words. This is unlike Json_Get_Int_Val, which stops at INT32_MAX. The return value is the
    // number of elements read, and words beyond it keep their old content, here 9.
    EXPECT_EQ(Parse_Array(m_root, words, 4, "w3"), 3u);
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(words[1], 0xFFFFFFFFu);
    EXPECT_EQ(words[2], 0xFFFFFFFFu);
    EXPECT_EQ(words[3], 9u);
    EXPECT_EQ(g_parseErr, 0);

    Stdout_Capture out;
    // The size is compared with the capacity before anything is stored: had the first four values
    // been copied, words[3] would now be 4.
    EXPECT_EQ(Parse_Array(m_root, words, 4, "w5"), 0u);
    EXPECT_EQ(out.Stop(), "Error: w5 exceeds capacity! size(5), capacity(4)\n");
    EXPECT_EQ(words[3], 9u);
    EXPECT_EQ(g_parseErr, 1);

    // A short version is refused whole: its missing words would be left as they were.
    Json_Test_Reset_Error_State();
    Stdout_Capture shortOut;
    version_t v = {5, 6, 7, 8};
    EXPECT_EQ(Parse_Version(m_root, &v, "ver"), 0u);
    EXPECT_EQ(shortOut.Stop(), "Error: ver has 2 values, 4 expected \n");
    EXPECT_EQ(g_parseErr, 1);
    EXPECT_EQ(v.major, 5u);
    EXPECT_EQ(v.check, 8u);
}

TEST_F(JsonLayer, TwoDimensionalRowsMustHoldTheColumnCount)
{
    ASSERT_NE(Parse(R"({"ok": [[1, 2], [3, 4]], "short": [[1, 2], [3]], "tall": [[1, 2], [3, 4], [5, 6]]})"),
              nullptr);
    u32 words[4] = {};
    EXPECT_EQ(Parse_Array2(m_root, words, 2, 2, "ok"), 2u);
    EXPECT_EQ(words[3], 4u);
    Stdout_Capture out;
    // Rows are stored as they pass, so the return value 1 counts the good row before the short
    // one. The message gives the row index, then the length found and the length expected.
    EXPECT_EQ(Parse_Array2(m_root, words, 2, 2, "short"), 1u);
    // Too many rows are refused before the first is stored, hence 0.
    EXPECT_EQ(Parse_Array2(m_root, words, 2, 2, "tall"), 0u);
    EXPECT_EQ(out.Stop(),
              "Error: short col mismatch! line (1), colSize(1:2)\n"
              "Error: tall exceeds capacity! size(3), capacity(2)\n");
    EXPECT_EQ(g_parseErr, 1);
}

// "tab" holds exactly validSize rows: one beyond them would be dropped without a word (and be
// missing from what tunegen writes back), so it refuses the table, naming it.
TEST_F(JsonLayer, DynamicTableReadsExactlyValidSizeRows)
{
    ASSERT_NE(Parse(R"({"t": {"validSize": 2, "tab": [{"region": 1024, "params": [1, -2]},
                                                       {"region": 2048, "params": [3, 4]}]},
                        "u": {"validSize": 2, "tab": [{"region": 1024, "params": [1, -2]},
                                                       {"region": 2048, "params": [3, 4]},
                                                       {"region": 9, "params": [9, 9]}]},
                        "none": {"validSize": 0, "tab": []}})"),
              nullptr);
    dynamic_table_t<2> table = {};
    // The 2 is the number of params in a row, without the region. The writer Dynamic_Tab_To_Json
    // takes the whole row instead, 3 for the same table.
    EXPECT_EQ(Parse_Dynamic_Table(m_root, reinterpret_cast<u32 *>(&table), 2, "t"), RET_OK);
    EXPECT_EQ(table.validSize, 2u);
    EXPECT_EQ(table.rows[0].region, 1024u);
    EXPECT_EQ(table.rows[0].params[1], -2);
    EXPECT_EQ(table.rows[1].params[0], 3);
    // The row behind the last valid one stays as the caller left it.
    EXPECT_EQ(table.rows[2].region, 0u);
    dynamic_table_t<2> empty = {};
    // An empty table is valid and sets no error.
    EXPECT_EQ(Parse_Dynamic_Table(m_root, reinterpret_cast<u32 *>(&empty), 2, "none"), RET_OK);
    EXPECT_EQ(empty.validSize, 0u);
    EXPECT_EQ(g_parseErr, 0);

    Stdout_Capture out;
    dynamic_table_t<2> extra = {};
    EXPECT_EQ(Parse_Dynamic_Table(m_root, reinterpret_cast<u32 *>(&extra), 2, "u"), RET_BAD_VALUE);
    EXPECT_EQ(out.Stop(), "Error: u.tab has 3 rows for validSize 2 \n");
    EXPECT_EQ(g_parseErr, 1);
}

TEST_F(JsonLayer, DynamicTableWriterUsesStrideAndRefusesRowsBeyondTheField)
{
    dynamic_table_t<2> table = {};
    table.validSize = 1;
    table.rows[0] = {3072, {-1, 5}};
    table.rows[1] = {99, {99, 99}};  // beyond validSize: not written
    m_root = Json_Create_Object();
    // The stride of 3 words is the region plus two params, and it takes the writer from one row to
    // the next.
    EXPECT_EQ(Dynamic_Tab_To_Json(m_root, "t", reinterpret_cast<const u32 *>(&table), 3), RET_OK);
    char *text = cJSON_PrintUnformatted(m_root);
    EXPECT_STREQ(text, R"({"t":{"validSize":1,"tab":[{"region":3072,"params":[-1,5]}]}})");
    cJSON_free(text);

    // The table has room for 15 rows, so 16 would make the writer read past the struct.
    table.validSize = 16;
    Stdout_Capture out;
    EXPECT_EQ(Dynamic_Tab_To_Json(m_root, "u", reinterpret_cast<const u32 *>(&table), 3), RET_BAD_VALUE);
    EXPECT_EQ(out.Stop(), "Error: u exceeds capacity! size(16), capacity(15)\n");
    // The refusal comes before the key is added, so the output holds no half-written "u".
    EXPECT_EQ(cJSON_GetObjectItem(m_root, "u"), nullptr);
    EXPECT_EQ(g_parseErr, 1);
}

TEST_F(JsonLayer, TwoDimensionalWriterWritesRowsOfColumns)
{
    const u32 words[6] = {1, 2, 3, 4, 5, 0x80000000u};
    m_root = Json_Create_Object();
    EXPECT_EQ(Int_Array2_To_Json(m_root, "m", words, 2, 3), RET_OK);
    // Zero rows still write the key with an empty array, so a reader finds it and does not report
    // it missing.
    EXPECT_EQ(Int_Array2_To_Json(m_root, "none", words, 0, 3), RET_OK);
    char *text = cJSON_PrintUnformatted(m_root);
    EXPECT_STREQ(text, R"({"m":[[1,2,3],[4,5,-2147483648]],"none":[]})");
    cJSON_free(text);
}

}  // namespace
