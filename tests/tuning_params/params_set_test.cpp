// Whole parameter sets: JSON files written and read back, bad files, bounds, file errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "os_utils.h"
#include "params_json.h"
#include "params_pattern.h"
#include "sys_dev.h"
#include "test_env.h"

namespace {

// The reader and the writer print this line after the message for a bad field. A file whose text
// is not JSON at all does not get it.
const char *const PROPERTY_ERR = "Error: failed to parse property \n";

// A heap record of either kind (both are too big for comfort on the stack).
struct set_buf_t {
    // Members are initialised in the order they are declared below, so kind and size are ready
    // when bytes needs the length. The empty parentheses zero the buffer, padding included. Only
    // the two real kinds are allowed, because Params_Get_Desc gives nullptr for others and the
    // result is used at once.
    explicit set_buf_t(u32 k) : kind(k), size(Params_Get_Desc(k)->size), bytes(new u8[size]()) {}
    void *get() { return bytes.get(); }
    // The typed views do not check kind, so tune() is for tuning buffers and cal() for calibration
    // buffers only.
    tune_params_t *tune() { return reinterpret_cast<tune_params_t *>(bytes.get()); }
    calibration_params_t *cal() { return reinterpret_cast<calibration_params_t *>(bytes.get()); }
    // Compares raw bytes, padding too. That works because buffers start zeroed and the pattern
    // filler clears the record before it writes fields.
    bool Same(const set_buf_t &o) const { return size == o.size && memcmp(bytes.get(), o.bytes.get(), size) == 0; }
    u32 kind;
    u32 size;
    std::unique_ptr<u8[]> bytes;
};

// Return code and printed text of one call, kept together because the tests check both.
struct call_out_t {
    s32 ret;
    std::string out;
};

// Runs the file reader with standard output captured. The capture ends before the result is
// returned, so gtest's own messages from the caller's checks still reach the real output.
call_out_t Read_File(const std::string &path, u32 kind, void *record)
{
    Stdout_Capture capture;
    s32 ret = Json_To_Params_From_File(path.c_str(), kind, record);
    return {ret, capture.Stop()};
}

// The counterpart for the writer. The record is not const because writing a tuning record stores
// the size words in it.
call_out_t Write_File(const std::string &path, u32 kind, void *record)
{
    Stdout_Capture capture;
    s32 ret = Params_To_Json_File(path.c_str(), kind, record);
    return {ret, capture.Stop()};
}

// The last line the reader prints for a file it refuses, after the lines that explain the reason.
std::string Failed_Line(const std::string &path) { return "ERROR: Parse json " + path + " failed! \n"; }

std::string Error_Before(const std::string &context)
{
    char line[512];
    // The format both pads and cuts the context to 300 characters. "tuning: yes" has 11, so 289
    // spaces come before it. With the fixed words the line is 316 characters and a terminator,
    // which fits the buffer.
    snprintf(line, sizeof line, "Error before: %300.300s \n", context.c_str());
    return line;
}

// The parse error flag and context belong to the process, not to a call. Resetting them on both
// sides keeps a failed parse in one test from blocking the writer in another.
class ParamsSet : public ::testing::Test {
protected:
    void SetUp() override { Json_Test_Reset_Error_State(); }
    void TearDown() override { Json_Test_Reset_Error_State(); }
};

// ------------------------------------------------------------------ round trip

TEST_F(ParamsSet, PatternedRecordsSurviveWriteAndRead)
{
    // Seeds shift every table's validSize, so each table is written with 0 to 15 rows.
    for (u32 kind : {PARAMS_KIND_TUNING, PARAMS_KIND_CALIBRATION}) {
        // The seeds are 0, 5, 10 and 15. The first table of a set therefore gets that many rows,
        // and the later tables count on from there modulo 16.
        for (u32 seed = 0; seed < 16; seed += 5) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " seed " << seed);
            set_buf_t original(kind), back(kind);
            Params_Pattern_Fill(kind, original.get(), seed);
            // The target starts with another seed's data, so a field the reader skips, or an old
            // table row it leaves beyond validSize, shows up in the final comparison.
            Params_Pattern_Fill(kind, back.get(), seed + 100);
            // The writer works on a copy, so its changes can be compared with the original. The
            // pattern already holds the size words, hence no byte may differ afterwards.
            set_buf_t written(kind);
            memcpy(written.get(), original.get(), original.size);

            call_out_t w = Write_File("set.json", kind, written.get());
            EXPECT_EQ(w.ret, RET_OK);
            EXPECT_EQ(w.out, "save set.json successs \n");
            EXPECT_TRUE(written.Same(original)) << "the writer changed more than the check words";

            call_out_t r = Read_File("set.json", kind, back.get());
            EXPECT_EQ(r.ret, RET_OK);
            EXPECT_EQ(r.out, "Parse json set.json success! \n");
            EXPECT_TRUE(back.Same(original));
        }
    }
}

TEST_F(ParamsSet, FileStartsAtTheFirstBraceAndIsFormatted)
{
    set_buf_t cal(PARAMS_KIND_CALIBRATION);
    Params_Pattern_Fill(PARAMS_KIND_CALIBRATION, cal.get(), 1);
    ASSERT_EQ(Write_File("cal.json", PARAMS_KIND_CALIBRATION, cal.get()).ret, RET_OK);
    std::string text = Params_Read_Text_File("cal.json");
    // The file must hold exactly the text cJSON prints for the same record, with nothing before or
    // after it.
    EXPECT_EQ(text, Params_Pattern_Json(PARAMS_KIND_CALIBRATION, cal.get()));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text[0], '{');
    // The newline and tab prove the formatted output; the compact form would have neither.
    EXPECT_NE(text.find("\n\t\"calVersion\":\t{"), std::string::npos);
}

TEST_F(ParamsSet, TuningWriterStoresTheSizesAsCheckWords)
{
    set_buf_t tune(PARAMS_KIND_TUNING);
    Params_Pattern_Fill(PARAMS_KIND_TUNING, tune.get(), 3);
    tune_params_t *t = tune.tune();
    // All four words start out wrong. The first three must be replaced by the sizes of their
    // blocks, while sw3aAlgoVersion has no size to store and must keep its 4.
    t->tuneVersion.check = 1;
    t->sw3aParams.sw3aTuneVersion.check = 2;
    t->ispParams.ispTuneVersion.check = 3;
    t->sw3aParams.sw3aAlgoVersion.check = 4;
    ASSERT_EQ(Write_File("t.tun", PARAMS_KIND_TUNING, t).ret, RET_OK);

    // The sizes are stored in the caller's record as well as in the file, so a record can differ
    // from its former copy after a successful write.
    EXPECT_EQ(t->tuneVersion.check, 82492u);
    EXPECT_EQ(t->sw3aParams.sw3aTuneVersion.check, 21824u);
    EXPECT_EQ(t->ispParams.ispTuneVersion.check, 60612u);
    EXPECT_EQ(t->sw3aParams.sw3aAlgoVersion.check, 4u);

    cJSON *root = cJSON_Parse(Params_Read_Text_File("t.tun").c_str());
    ASSERT_NE(root, nullptr);
    const struct {
        const char *path;
        int check;
    } cases[] = {
        {"tuneVersion/tuneVersion", 82492},
        {"sw3aParams/sw3aTuneVersion", 21824},
        {"ispParams/ispTuneVersion", 60612},
        {"sw3aParams/sw3aAlgoVersion", 4},
    };
    for (const auto &c : cases) {
        cJSON *v = Params_Json_At(root, c.path);
        // A version is an array of four numbers with check last, at index 3. The size is asserted
        // first because cJSON_GetArrayItem returns null past the end and the next line would
        // dereference it.
        ASSERT_EQ(cJSON_GetArraySize(v), 4) << c.path;
        EXPECT_EQ(cJSON_GetArrayItem(v, 3)->valueint, c.check) << c.path;
    }
    cJSON_Delete(root);
}

TEST_F(ParamsSet, CalibrationWriterKeepsCheckAndBoundsRowCountedMatrices)
{
    set_buf_t calBuf(PARAMS_KIND_CALIBRATION);
    Params_Pattern_Fill(PARAMS_KIND_CALIBRATION, calBuf.get(), 2);
    calibration_params_t *cal = calBuf.cal();
    // An arbitrary value that must come through unchanged: the calibration writer does not replace
    // check with a size as the tuning writer does.
    cal->calVersion.check = 12345;
    // The counts of 3 expected below come from this row count, so the test stops here if the
    // pattern's count changes.
    ASSERT_EQ(cal->ccm.calColorMatrixTab.validRowSize, 3u);
    ASSERT_EQ(Write_File("c.cal", PARAMS_KIND_CALIBRATION, cal).ret, RET_OK);
    EXPECT_EQ(cal->calVersion.check, 12345u);

    cJSON *root = cJSON_Parse(Params_Read_Text_File("c.cal").c_str());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(cJSON_GetArrayItem(Params_Json_At(root, "calVersion/calVersion"), 3)->valueint, 12345);
    // The row count limits each of the matrices. The position arrays differ: those in ccm are
    // written in full with 10 values, while those in rgbir are cut to the 3 valid ones.
    const struct {
        const char *path;
        int count;
    } cases[] = {
        {"ccm/calColorMatrixTab/calColorMatrix", 3},
        {"ccm/calColorMatrixTab/calColorMatrixRGPos", 10},
        {"ccm/calColorMatrixTab/calColorMatrixBGPos", 10},
        {"ggc/calToneCurveTab/calToneCurve", 3},
        {"rgbir/calColorMatrixTab/calColorMatrix", 3},
        {"rgbir/calColorMatrixTab/calColorMatrixRGPos", 3},
        {"rgbir/calColorMatrixTab/calColorMatrixBGPos", 3},
        {"rgbir/calColorMatrixTab/calColorMatrixIrGPos", 3},
        {"rgbir/calColorMatrixTab/calColorMatrixRGTol", 3},
        {"rgbir/calColorMatrixTab/calColorMatrixBGTol", 3},
        {"rgbir/calColorMatrixTab/calColorMatrixIrGTol", 3},
    };
    for (const auto &c : cases) EXPECT_EQ(cJSON_GetArraySize(Params_Json_At(root, c.path)), c.count) << c.path;
    // Only the number of rows is limited. Every row checked here keeps its full length: 9 and 12
    // values for the two colour matrices and 129 for the tone curve.
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetArrayItem(Params_Json_At(root, "ccm/calColorMatrixTab/calColorMatrix"), 0)), 9);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetArrayItem(Params_Json_At(root, "rgbir/calColorMatrixTab/calColorMatrix"), 2)),
              12);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetArrayItem(Params_Json_At(root, "ggc/calToneCurveTab/calToneCurve"), 1)), 129);
    cJSON_Delete(root);
}

// ------------------------------------------------------------------ JSON shape

std::vector<std::string> Keys_Of(cJSON *object)
{
    // Follows the child list, so keys come in the order they were added. The argument must be an
    // object or null: array elements have no key, and a null string cannot become a std::string.
    // Null gives an empty list.
    std::vector<std::string> keys;
    for (cJSON *c = object != nullptr ? object->child : nullptr; c != nullptr; c = c->next) keys.push_back(c->string);
    return keys;
}

TEST_F(ParamsSet, JsonKeysFollowTheRecordsInOrder)
{
    set_buf_t tune(PARAMS_KIND_TUNING), cal(PARAMS_KIND_CALIBRATION);
    Params_Pattern_Fill(PARAMS_KIND_TUNING, tune.get(), 15);
    Params_Pattern_Fill(PARAMS_KIND_CALIBRATION, cal.get(), 15);
    cJSON *t = cJSON_Parse(Params_Pattern_Json(PARAMS_KIND_TUNING, tune.get()).c_str());
    cJSON *c = cJSON_Parse(Params_Pattern_Json(PARAMS_KIND_CALIBRATION, cal.get()).c_str());
    ASSERT_NE(t, nullptr);
    ASSERT_NE(c, nullptr);
    using keys_t = std::vector<std::string>;
    // Vectors are compared, so order counts as well as names. Versions and reserved words sit in
    // an object of the same name, which is why "tuneVersion" contains a single key "tuneVersion".
    const struct {
        cJSON *root;
        const char *path;
        keys_t keys;
    } cases[] = {
        {t, "", {"tuneVersion", "sw3aParams", "ispParams", "reserved"}},
        {t, "tuneVersion", {"tuneVersion"}},
        {t, "reserved", {"reserved"}},
        {t, "sw3aParams", {"sw3aAlgoVersion", "sw3aTuneVersion", "ae", "awb", "af"}},
        {t, "sw3aParams/ae/aeRoi", {"aeManualRoiEnable", "roi"}},
        {t, "sw3aParams/ae/aeRoi/roi", {"left", "top", "width", "height"}},
        {t, "sw3aParams/ae/aeWeightTab", {"aeWeightTabSel", "tab"}},
        {t, "sw3aParams/ae/aeSyncParam",
         {"enable", "isSlaveCam", "masterCamId", "syncMode", "lumaComp", "cropLeft", "cropRight", "cropTop",
          "cropBottom"}},
        {t, "sw3aParams/af/afRoi", {"afManualRoiEnable", "roi"}},
        {t, "sw3aParams/ae/aecLuxTargetTab", {"validSize", "tab"}},
        {t, "ispParams",
         {"ispTuneVersion", "gainRange", "blc", "lsc", "ltm", "ccm", "ggc", "dgn", "dpc", "rnr", "np", "dms",
          "dpf", "csp", "mvd", "tnr", "ynr", "lsh", "cnr", "cmb", "sde", "rir", "pce"}},
        {t, "ispParams/ggc", {"ggcTuneEnable", "ggcBasicSelection"}},
        {t, "ispParams/rir",
         {"rirTuneEnable", "rirInArray", "rirBlcInEn", "rirBlcOutEn", "rirDebugMode", "rirGainSwitchTab",
          "rirGainInterpTab"}},
        {t, "ispParams/pce", {"pceTuneEnable", "dynamicType", "pceInterpTab"}},
        {c, "",
         {"calVersion", "blc", "noise", "lsc", "wb", "ccm", "ggc", "lnc", "dewarp", "cac", "rgbir", "gdc",
          "reserved"}},
        {c, "wb",
         {"calWbStaticWb", "calWBLuxThr", "awbMeshLow", "awbMeshHigh", "awbLightSource", "awbDarkSkin",
          "awbLightSkin", "awbOtpGain"}},
        {c, "wb/awbMeshHigh",
         {"calWbRGPos", "calWbBGPos", "calWbRgbGWeightMesh", "calWbColorTempMesh", "extraLightNum",
          "calWbExtraLight", "calWbExtraLightMesh"}},
        {c, "ccm/calColorMatrixTab", {"validRowSize", "calColorMatrix", "calColorMatrixRGPos", "calColorMatrixBGPos"}},
        {c, "ggc/calToneCurveTab", {"validRowSize", "calToneCurve"}},
        {c, "rgbir", {"isValid", "calColorMatrixTab", "calBlcGainTab"}},
        {c, "dewarp",
         {"calDewarpTab3072", "calDewarpTabUP", "calDewarpTabDW", "calDewarpTabLF", "calDewarpTabRG",
          "calDewarpTabCOR", "calDewarpTabIni", "calDewarpTabIniPad2"}},
    };
    for (const auto &k : cases) {
        // An empty path in the table means the root object.
        cJSON *item = *k.path ? Params_Json_At(k.root, k.path) : k.root;
        ASSERT_NE(item, nullptr) << k.path;
        EXPECT_EQ(Keys_Of(item), k.keys) << k.path;
    }
    // A table row is {"region", "params"}; the validSize-th row is the last.
    cJSON *tab = Params_Json_At(t, "sw3aParams/ae/aecLuxTargetTab/tab");
    int validSize = Params_Json_At(t, "sw3aParams/ae/aecLuxTargetTab/validSize")->valueint;
    EXPECT_EQ(cJSON_GetArraySize(tab), validSize);
    // An empty table has no row to inspect. Its length of 0 has already been compared with
    // validSize above.
    if (validSize > 0) {
        EXPECT_EQ(Keys_Of(cJSON_GetArrayItem(tab, 0)), (keys_t{"region", "params"}));
    }
    EXPECT_EQ(cJSON_GetArraySize(Params_Json_At(c, "dewarp/calDewarpTab3072")), 1536);
    EXPECT_EQ(cJSON_GetArraySize(Params_Json_At(c, "gdc/calGdcTileLocation8160")), 32400);
    cJSON_Delete(t);
    cJSON_Delete(c);
}

// ------------------------------------------------------------------ reading: keys and conversions

struct lookup_case_t {
    // One change to a good file, and the record field that must show it. The value is a function
    // because every file needs a fresh cJSON node, which the tree then owns.
    const char *name;
    const char *object;  // path of the object holding the key
    const char *key;     // key to remove
    const char *newKey;  // key to add in its place
    std::function<cJSON *()> value;
    std::function<u32(const tune_params_t &)> field;
    u32 expected;
};

TEST_F(ParamsSet, ReaderMatchesKeysAnyCaseAndReadsValuesOfTheFieldsType)
{
    // Returns a maker of number nodes rather than a node, so the case table itself owns no cJSON
    // memory.
    auto num = [](double v) { return [v] { return cJSON_CreateNumber(v); }; };
    // 255, 65535 and 2^32 - 1 are the largest values of their types. The last does not fit cJSON's
    // int copy of a number, so it is right only if the reader uses the double.
    const lookup_case_t cases[] = {
        {"key in capitals", "sw3aParams/ae", "aeEnable", "AEENABLE", num(77),
         [](const tune_params_t &t) { return u32{t.sw3aParams.ae.aeEnable}; }, 77},
        {"u8 of 255", "sw3aParams/ae", "aeEnable", "aeEnable", num(255),
         [](const tune_params_t &t) { return u32{t.sw3aParams.ae.aeEnable}; }, 255},
        {"u16 of 65535", "sw3aParams/ae", "sensitivityRatio", "sensitivityRatio", num(65535),
         [](const tune_params_t &t) { return u32{t.sw3aParams.ae.sensitivityRatio}; }, 65535},
        {"u32 of 2^32 - 1", "sw3aParams/af", "afBloomingCntThr", "afBloomingCntThr", num(4294967295.0),
         [](const tune_params_t &t) { return t.sw3aParams.af.afBloomingCntThr; }, 4294967295u},
        {"roi member", "sw3aParams/awb/awbRoi/roi", "width", "WIDTH", num(1920),
         [](const tune_params_t &t) { return t.sw3aParams.awb.awbRoi.roi.width; }, 1920},
        {"tnr dynamicType", "ispParams/tnr", "dynamicType", "dynamicType", num(11),
         [](const tune_params_t &t) { return t.ispParams.tnr.dynamicType; }, 11},
        {"ynr dynamicType", "ispParams/ynr", "dynamicType", "dynamicType", num(12),
         [](const tune_params_t &t) { return t.ispParams.ynr.dynamicType; }, 12},
        {"lsh dynamicType", "ispParams/lsh", "dynamicType", "dynamicType", num(13),
         [](const tune_params_t &t) { return t.ispParams.lsh.dynamicType; }, 13},
        {"cnr dynamicType", "ispParams/cnr", "dynamicType", "dynamicType", num(14),
         [](const tune_params_t &t) { return t.ispParams.cnr.dynamicType; }, 14},
        {"pce dynamicType", "ispParams/pce", "dynamicType", "dynamicType", num(15),
         [](const tune_params_t &t) { return t.ispParams.pce.dynamicType; }, 15},
    };
    set_buf_t base(PARAMS_KIND_TUNING);
    Params_Pattern_Fill(PARAMS_KIND_TUNING, base.get(), 4);
    const std::string text = Params_Pattern_Json(PARAMS_KIND_TUNING, base.get());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Params_Write_Text_File("case.tun", Params_Mutate_Json(text, [&](cJSON *root) {
            cJSON *object = Params_Json_At(root, c.object);
            ASSERT_NE(object, nullptr);
            // The old key is removed first, otherwise the capital spelling would compete with the
            // original. The new member goes to the end of the object, so these cases also show
            // that the reader does not depend on key order.
            cJSON_DeleteItemFromObjectCaseSensitive(object, c.key);
            cJSON_AddItemToObject(object, c.newKey, c.value());
        })));
        set_buf_t back(PARAMS_KIND_TUNING);
        call_out_t r = Read_File("case.tun", PARAMS_KIND_TUNING, back.get());
        EXPECT_EQ(r.ret, RET_OK);
        EXPECT_EQ(r.out, "Parse json case.tun success! \n");
        EXPECT_EQ(c.field(*back.tune()), c.expected);
        // Each dynamicType is its module's own: the changed one only, the others keep the pattern's.
        const tune_isp_params_t &got = back.tune()->ispParams, &was = base.tune()->ispParams;
        // The same key occurs in several modules, so a reader that stored one module's value in
        // another would be caught by comparing all five.
        const struct {
            const char *module;
            u32 got, was;
        } types[] = {
            {"tnr", got.tnr.dynamicType, was.tnr.dynamicType}, {"ynr", got.ynr.dynamicType, was.ynr.dynamicType},
            {"lsh", got.lsh.dynamicType, was.lsh.dynamicType}, {"cnr", got.cnr.dynamicType, was.cnr.dynamicType},
            {"pce", got.pce.dynamicType, was.pce.dynamicType},
        };
        for (const auto &t : types) {
            // Skips the module this case changed on purpose; the check on its new value has been
            // made above.
            if (std::string(c.key) == "dynamicType" && std::string(c.object) == std::string("ispParams/") + t.module) continue;
            EXPECT_EQ(t.got, t.was) << t.module;
        }
    }
}

TEST_F(ParamsSet, ScalarsAndRegionsFromTwoTo31RoundTripExactly)
{
    set_buf_t tune(PARAMS_KIND_TUNING);
    Params_Pattern_Fill(PARAMS_KIND_TUNING, tune.get(), 6);
    tune_params_t *t = tune.tune();
    t->ispParams.np.npLGain = 0x80000000u;
    // The pattern may have left this table with no rows, and rows beyond validSize are not
    // written. One row is enough to carry the region set next.
    t->ispParams.blc.blcGainInterpTab.validSize = 1;
    t->ispParams.blc.blcGainInterpTab.rows[0].region = 0xFFFFFFFFu;
    ASSERT_EQ(Write_File("big.tun", PARAMS_KIND_TUNING, t).ret, RET_OK);
    // The value must appear as plain decimal digits, neither negative nor with an exponent:
    // 0x80000000 is 2147483648.
    EXPECT_NE(Params_Read_Text_File("big.tun").find("\"npLGain\":\t2147483648"), std::string::npos);
    set_buf_t back(PARAMS_KIND_TUNING);
    ASSERT_EQ(Read_File("big.tun", PARAMS_KIND_TUNING, back.get()).ret, RET_OK);
    // Single fields are compared instead of whole records, because cutting validSize to 1 can
    // leave pattern rows behind in the source that the file does not hold.
    EXPECT_EQ(back.tune()->ispParams.np.npLGain, 0x80000000u);
    EXPECT_EQ(back.tune()->ispParams.blc.blcGainInterpTab.rows[0].region, 0xFFFFFFFFu);
}

// ------------------------------------------------------------------ bad files and bounds

struct bad_case_t {
    // A way to spoil a good file and the text the reader must print for it. notJson marks cases
    // where parsing the text itself fails, so the property line is absent.
    const char *name;
    u32 kind;
    std::function<std::string(const std::string &good)> text;
    std::string lines;  // what precedes the common closing lines
    bool notJson = false;  // closing lines are only the failure line
};

// Wraps a change to the tree as a function from good text to bad text. The change is captured by
// value, since the wrapper outlives the call that made it.
std::function<std::string(const std::string &)> Mutate(std::function<void(cJSON *)> change)
{
    return [change](const std::string &good) { return Params_Mutate_Json(good, change); };
}

std::function<std::string(const std::string &)> Fixed(const char *text)
{
    // Ignores the good text, for files that are too broken to be made by editing a tree. The
    // pointer is kept, so it must be a string literal or live as long.
    return [text](const std::string &) { return std::string(text); };
}

// Replaces the member's value, creating the member if needed.
void Set(cJSON *root, const char *object, const char *key, cJSON *value)
{
    cJSON *o = Params_Json_At(root, object);
    ASSERT_NE(o, nullptr) << object;
    // cJSON's replace does nothing when the key is absent, so a missing member has to be added. In
    // both branches the tree takes ownership of value.
    if (cJSON_GetObjectItemCaseSensitive(o, key) != nullptr) {
        cJSON_ReplaceItemInObjectCaseSensitive(o, key, value);
    } else {
        cJSON_AddItemToObject(o, key, value);
    }
}

void Drop_Last(cJSON *array)
{
    ASSERT_NE(array, nullptr);
    // Takes one element off the end, leaving the others at their index. On an empty array the
    // index is -1, which cJSON ignores.
    cJSON_DeleteItemFromArray(array, cJSON_GetArraySize(array) - 1);
}

void Append(cJSON *array, int value)
{
    ASSERT_NE(array, nullptr);
    cJSON_AddItemToArray(array, cJSON_CreateNumber(value));
}

// Both kinds of record with a few tables given known row counts.
void Prepare_Bases(set_buf_t &tune, set_buf_t &cal)
{
    Params_Pattern_Fill(PARAMS_KIND_TUNING, tune.get(), 9);
    Params_Pattern_Fill(PARAMS_KIND_CALIBRATION, cal.get(), 9);
    // The bad files below address rows by number, up to row 2 here and row 1 in npLutTab. Fixed
    // counts make those rows exist whatever the seed gave. Rows the pattern left empty are zero,
    // which is valid data.
    tune.tune()->sw3aParams.ae.aecLuxTargetTab.validSize = 3;
    tune.tune()->ispParams.np.npLutTab.validSize = 2;
}

TEST_F(ParamsSet, BadFilesAreRefusedWithTheirMessagesAndLeaveTheRecord)
{
    const char *const tab = "sw3aParams/ae/aecLuxTargetTab/tab";
    // Messages about missing members and wrong row lengths name only the key, while those about
    // counts, types and ranges give the dotted path. For "tab shorter than validSize" the count
    // stays 3 and two rows remain, so tab[2] is missing and is reported as a row of 0 values where
    // 17 are expected.
    const bad_case_t cases[] = {
        {"empty object, tuning", PARAMS_KIND_TUNING, Fixed("{}"),
         "failed to find tuneVersion \nfailed to find sw3aParams \nfailed to find ispParams \n"
         "failed to find reserved \n"},
        {"empty object, calibration", PARAMS_KIND_CALIBRATION, Fixed("{}"),
         "failed to find calVersion \nfailed to find blc \nfailed to find noise \nfailed to find lsc \n"
         "failed to find wb \nfailed to find ccm \nfailed to find ggc \nfailed to find lnc \n"
         "failed to find dewarp \nfailed to find cac \nfailed to find rgbir \nfailed to find gdc \n"
         "failed to find reserved \n"},
        {"array at the root", PARAMS_KIND_TUNING, Fixed("[1, 2]"),
         "failed to find tuneVersion \nfailed to find sw3aParams \nfailed to find ispParams \n"
         "failed to find reserved \n"},
        {"not JSON", PARAMS_KIND_TUNING, Fixed("tuning: yes"), Error_Before("tuning: yes"), true},
        {"truncated", PARAMS_KIND_CALIBRATION, Fixed("{\"calVersion\": {\"calVersion\": [1, 2"),
         "Error: JSON text ends early at byte 35 \n", true},
        {"ggc without ggcBasicSelection", PARAMS_KIND_TUNING,
         Mutate([](cJSON *r) { cJSON_DeleteItemFromObject(Params_Json_At(r, "ispParams/ggc"), "ggcBasicSelection"); }),
         "failed to find ggcBasicSelection \n"},
        {"module object missing", PARAMS_KIND_TUNING,
         Mutate([](cJSON *r) { cJSON_DeleteItemFromObject(Params_Json_At(r, "ispParams"), "cnr"); }),
         "failed to find cnr \n"},
        {"tab shorter than validSize", PARAMS_KIND_TUNING, Mutate([tab](cJSON *r) { Drop_Last(Params_Json_At(r, tab)); }),
         "failed to find obj from tab[2] \nError: aecLuxTargetTab col mismatch! line (2), colSize(0:17)\n"},
        {"row without region", PARAMS_KIND_TUNING,
         Mutate([tab](cJSON *r) { cJSON_DeleteItemFromObject(cJSON_GetArrayItem(Params_Json_At(r, tab), 1), "region"); }),
         "failed to find region \n"},
        {"aeWeightTab rows of 224", PARAMS_KIND_TUNING,
         Mutate([](cJSON *r) {
             cJSON *row = nullptr;
             cJSON_ArrayForEach(row, Params_Json_At(r, "sw3aParams/ae/aeWeightTab/tab")) Drop_Last(row);
         }),
         "Error: tab col mismatch! line (0), colSize(224:225)\n"},
        {"aecLuxTargetTab params of 16", PARAMS_KIND_TUNING,
         Mutate([tab](cJSON *r) { Drop_Last(cJSON_GetObjectItem(cJSON_GetArrayItem(Params_Json_At(r, tab), 0), "params")); }),
         "Error: aecLuxTargetTab col mismatch! line (0), colSize(16:17)\n"},
        {"npLutTab params of 127", PARAMS_KIND_TUNING,
         Mutate([](cJSON *r) {
             // Row 1 is the last row, as npLutTab was given two. The message must name that row
             // and not the first.
             Drop_Last(cJSON_GetObjectItem(cJSON_GetArrayItem(Params_Json_At(r, "ispParams/np/npLutTab/tab"), 1), "params"));
         }),
         "Error: npLutTab col mismatch! line (1), colSize(127:128)\n"},
        {"calToneCurve row of 128", PARAMS_KIND_CALIBRATION,
         Mutate([](cJSON *r) { Drop_Last(cJSON_GetArrayItem(Params_Json_At(r, "ggc/calToneCurveTab/calToneCurve"), 0)); }),
         "Error: calToneCurve col mismatch! line (0), colSize(128:129)\n"},
        {"awbMeshLow member missing", PARAMS_KIND_CALIBRATION,
         Mutate([](cJSON *r) { cJSON_DeleteItemFromObject(Params_Json_At(r, "wb/awbMeshLow"), "extraLightNum"); }),
         "failed to find extraLightNum \n"},
        // Counts beyond their fields.
        {"validSize 16", PARAMS_KIND_TUNING,
         Mutate([](cJSON *r) { Set(r, "sw3aParams/ae/aecLuxTargetTab", "validSize", cJSON_CreateNumber(16)); }),
         "Error: sw3aParams.ae.aecLuxTargetTab exceeds capacity! size(16), capacity(15)\n"},
        {"validSize -1", PARAMS_KIND_TUNING,
         Mutate([](cJSON *r) { Set(r, "ispParams/pce/pceInterpTab", "validSize", cJSON_CreateNumber(-1)); }),
         "Error: ispParams.pce.pceInterpTab.validSize value -1 is not a u32 (0 to 4294967295) \n"},
        {"validSize saturating", PARAMS_KIND_CALIBRATION,
         Mutate([](cJSON *r) { Set(r, "rgbir/calBlcGainTab", "validSize", cJSON_CreateNumber(-1e20)); }),
         "Error: rgbir.calBlcGainTab.validSize value -1e+20 is not a u32 (0 to 4294967295) \n"},
        {"1-D array one too long", PARAMS_KIND_TUNING,
         Mutate([](cJSON *r) { Append(Params_Json_At(r, "sw3aParams/af/afWeight"), 1); }),
         "Error: sw3aParams.af.afWeight exceeds capacity! size(26), capacity(25)\n"},
        {"reserved one too long", PARAMS_KIND_CALIBRATION,
         Mutate([](cJSON *r) { Append(Params_Json_At(r, "reserved/reserved"), 1); }),
         "Error: reserved.reserved exceeds capacity! size(11), capacity(10)\n"},
        {"aeWeightTab with 7 rows", PARAMS_KIND_TUNING,
         Mutate([](cJSON *r) {
             cJSON *rows = Params_Json_At(r, "sw3aParams/ae/aeWeightTab/tab");
             // A cJSON node can belong to one parent only, so the seventh row has to be a deep
             // copy.
             cJSON_AddItemToArray(rows, cJSON_Duplicate(cJSON_GetArrayItem(rows, 0), 1));
         }),
         "Error: sw3aParams.ae.aeWeightTab.tab exceeds capacity! size(7), capacity(6)\n"},
        {"validRowSize 11", PARAMS_KIND_CALIBRATION,
         Mutate([](cJSON *r) { Set(r, "ccm/calColorMatrixTab", "validRowSize", cJSON_CreateNumber(11)); }),
         "Error: ccm.calColorMatrixTab exceeds capacity! size(11), capacity(10)\n"},
        {"validRowSize 21", PARAMS_KIND_CALIBRATION,
         Mutate([](cJSON *r) { Set(r, "ggc/calToneCurveTab", "validRowSize", cJSON_CreateNumber(21)); }),
         "Error: ggc.calToneCurveTab exceeds capacity! size(21), capacity(20)\n"},
        {"colour matrix with 11 rows", PARAMS_KIND_CALIBRATION,
         Mutate([](cJSON *r) {
             // validRowSize stays 3 here. The file must still fail, so the length of the array is
             // checked against the 10 rows of the field and not just the stated count.
             cJSON *rows = Params_Json_At(r, "rgbir/calColorMatrixTab/calColorMatrix");
             while (cJSON_GetArraySize(rows) < 11) cJSON_AddItemToArray(rows, cJSON_Duplicate(cJSON_GetArrayItem(rows, 0), 1));
         }),
         "Error: rgbir.calColorMatrixTab.calColorMatrix exceeds capacity! size(11), capacity(10)\n"},
        {"position array of 11", PARAMS_KIND_CALIBRATION,
         Mutate([](cJSON *r) {
             // The same rule for a one-dimensional companion array: the count still says 3, but 11
             // values do not fit the 10 of the field.
             cJSON *a = Params_Json_At(r, "rgbir/calColorMatrixTab/calColorMatrixIrGTol");
             while (cJSON_GetArraySize(a) < 11) Append(a, 5);
         }),
         "Error: rgbir.calColorMatrixTab.calColorMatrixIrGTol exceeds capacity! size(11), capacity(10)\n"},
        {"5-word version", PARAMS_KIND_TUNING,
         Mutate([](cJSON *r) { Append(Params_Json_At(r, "tuneVersion/tuneVersion"), 5); }),
         "Error: tuneVersion.tuneVersion exceeds capacity! size(5), capacity(4)\n"},
        {"3-word version", PARAMS_KIND_TUNING, Mutate([](cJSON *r) { Drop_Last(Params_Json_At(r, "tuneVersion/tuneVersion")); }),
         "Error: tuneVersion.tuneVersion has 3 values, 4 expected \n"},
        // Values outside their field's type, and values that are not whole numbers.
        {"u8 of 300", PARAMS_KIND_TUNING, Mutate([](cJSON *r) { Set(r, "sw3aParams/ae", "aeEnable", cJSON_CreateNumber(300)); }),
         "Error: sw3aParams.ae.aeEnable value 300 is not a u8 (0 to 255) \n"},
        {"u8 of -1", PARAMS_KIND_TUNING, Mutate([](cJSON *r) { Set(r, "sw3aParams/ae", "aeEnable", cJSON_CreateNumber(-1)); }),
         "Error: sw3aParams.ae.aeEnable value -1 is not a u8 (0 to 255) \n"},
        {"u8 of 2^32", PARAMS_KIND_TUNING,
         Mutate([](cJSON *r) { Set(r, "sw3aParams/ae", "aeEnable", cJSON_CreateNumber(4294967296.0)); }),
         "Error: sw3aParams.ae.aeEnable value 4294967296 is not a u8 (0 to 255) \n"},
        {"u8 of 2^64", PARAMS_KIND_TUNING,
         Mutate([](cJSON *r) { Set(r, "sw3aParams/ae", "aeEnable", cJSON_CreateNumber(18446744073709551616.0)); }),
         "Error: sw3aParams.ae.aeEnable value 1.8446744073709552e+19 is not a u8 (0 to 255) \n"},
        {"u8 of 1.5", PARAMS_KIND_TUNING, Mutate([](cJSON *r) { Set(r, "sw3aParams/ae", "aeEnable", cJSON_CreateNumber(1.5)); }),
         "Error: sw3aParams.ae.aeEnable value 1.5 is not a u8 (0 to 255) \n"},
        {"u16 of 70000", PARAMS_KIND_TUNING,
         Mutate([](cJSON *r) { Set(r, "sw3aParams/ae", "sensitivityRatio", cJSON_CreateNumber(70000)); }),
         "Error: sw3aParams.ae.sensitivityRatio value 70000 is not a u16 (0 to 65535) \n"},
        {"u32 of 2^32", PARAMS_KIND_TUNING,
         Mutate([](cJSON *r) { Set(r, "sw3aParams/af", "afBloomingCntThr", cJSON_CreateNumber(4294967296.0)); }),
         "Error: sw3aParams.af.afBloomingCntThr value 4294967296 is not a u32 (0 to 4294967295) \n"},
        {"u32 of -1", PARAMS_KIND_TUNING, Mutate([](cJSON *r) { Set(r, "ispParams/np", "npLGain", cJSON_CreateNumber(-1)); }),
         "Error: ispParams.np.npLGain value -1 is not a u32 (0 to 4294967295) \n"},
        {"text for a number", PARAMS_KIND_TUNING,
         Mutate([](cJSON *r) { Set(r, "sw3aParams/ae", "aeStatsSel", cJSON_CreateString("5")); }),
         "Error: sw3aParams.ae.aeStatsSel is not a number \n"},
        {"{} for a number", PARAMS_KIND_TUNING,
         Mutate([](cJSON *r) { Set(r, "sw3aParams/ae", "aeStatsSel", cJSON_CreateObject()); }),
         "Error: sw3aParams.ae.aeStatsSel is not a number \n"},
        {"[] for a number", PARAMS_KIND_CALIBRATION,
         Mutate([](cJSON *r) { Set(r, "wb/awbMeshLow", "extraLightNum", cJSON_CreateArray()); }),
         "Error: wb.awbMeshLow.extraLightNum is not a number \n"},
        {"true for a number", PARAMS_KIND_TUNING,
         Mutate([](cJSON *r) { Set(r, "sw3aParams/awb", "awbPrefGainR", cJSON_CreateTrue()); }),
         "Error: sw3aParams.awb.awbPrefGainR is not a number \n"},
        {"null for a number", PARAMS_KIND_TUNING,
         Mutate([](cJSON *r) { Set(r, "sw3aParams/awb", "awbPrefGainR", cJSON_CreateNull()); }),
         "Error: sw3aParams.awb.awbPrefGainR is not a number \n"},
        {"text in an array", PARAMS_KIND_TUNING,
         Mutate([](cJSON *r) {
             cJSON *a = Params_Json_At(r, "sw3aParams/af/afWeight");
             // The expected path carries the index, so a bad value in a long array can be found.
             cJSON_ReplaceItemInArray(a, 3, cJSON_CreateString("x"));
         }),
         "Error: sw3aParams.af.afWeight[3] is not a number \n"},
        {"text in a table row", PARAMS_KIND_TUNING,
         Mutate([tab](cJSON *r) {
             cJSON *params = cJSON_GetObjectItem(cJSON_GetArrayItem(Params_Json_At(r, tab), 1), "params");
             // Index 16 is the last of the 17 parameters, so the check has to reach the end of a
             // row, and of a row other than the first.
             cJSON_ReplaceItemInArray(params, 16, cJSON_CreateNull());
         }),
         "Error: sw3aParams.ae.aecLuxTargetTab.tab[1].params[16] is not a number \n"},
        {"region beyond 32 bits", PARAMS_KIND_TUNING,
         Mutate([tab](cJSON *r) {
             cJSON_ReplaceItemInObject(cJSON_GetArrayItem(Params_Json_At(r, tab), 0), "region", cJSON_CreateNumber(1e10));
         }),
         "Error: sw3aParams.ae.aecLuxTargetTab.tab[0].region value 10000000000 is not a u32 (0 to 4294967295) \n"},
        // Fixed arrays of the wrong length and tables beyond their capacity.
        {"fixed array given as []", PARAMS_KIND_TUNING,
         Mutate([](cJSON *r) { Set(r, "sw3aParams/af", "afWeight", cJSON_CreateArray()); }),
         "Error: sw3aParams.af.afWeight has 0 values, 25 expected \n"},
        {"fixed array one short", PARAMS_KIND_CALIBRATION,
         Mutate([](cJSON *r) { Drop_Last(Params_Json_At(r, "reserved/reserved")); }),
         "Error: reserved.reserved has 9 values, 10 expected \n"},
        {"table of 100000 rows", PARAMS_KIND_TUNING,
         Mutate([tab](cJSON *r) {
             cJSON *rows = Params_Json_At(r, tab);
             cJSON *row = cJSON_GetArrayItem(rows, 0);
             // k counts along because cJSON_GetArraySize walks the whole list each time. The row
             // pointer stays valid, since appending does not move nodes. validSize remains 3, so
             // the refusal comes from the array's own length.
             for (int k = cJSON_GetArraySize(rows); k < 100000; k++) cJSON_AddItemToArray(rows, cJSON_Duplicate(row, 1));
         }),
         "Error: sw3aParams.ae.aecLuxTargetTab exceeds capacity! size(100000), capacity(15)\n"},
        {"a record given as a number", PARAMS_KIND_TUNING,
         Mutate([](cJSON *r) { Set(r, "ispParams", "np", cJSON_CreateNumber(1)); }), "Error: ispParams.np is not an object \n"},
    };

    set_buf_t tuneBase(PARAMS_KIND_TUNING), calBase(PARAMS_KIND_CALIBRATION);
    Prepare_Bases(tuneBase, calBase);
    // Indexed by kind, which relies on tuning being 0 and calibration 1.
    const std::string good[2] = {Params_Pattern_Json(PARAMS_KIND_TUNING, tuneBase.get()),
                                 Params_Pattern_Json(PARAMS_KIND_CALIBRATION, calBase.get())};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = c.kind == PARAMS_KIND_TUNING ? "bad.tun" : "bad.cal";
        ASSERT_TRUE(Params_Write_Text_File(path, c.text(good[c.kind])));
        set_buf_t record(c.kind), before(c.kind);
        // Seed 21 differs from the seed 9 of the files, so even a correct value stored before the
        // error is found would show as a change.
        Params_Pattern_Fill(c.kind, record.get(), 21);
        memcpy(before.get(), record.get(), record.size);

        call_out_t r = Read_File(path, c.kind, record.get());
        EXPECT_EQ(r.ret, RET_BAD_VALUE);
        // The order is part of the check: first the reason, then the property line where the text
        // was valid JSON, and the line with the file name last.
        EXPECT_EQ(r.out, c.lines + (c.notJson ? "" : PROPERTY_ERR) + Failed_Line(path));
        EXPECT_TRUE(record.Same(before)) << "the caller's record changed";
        // Each case must start without the error left by the one before, as the fixture resets
        // only around the whole test.
        Json_Test_Reset_Error_State();
    }
}

// The item at a path whose segments are member keys or array indices ("ispParams/blc/x/tab/0").
std::pair<cJSON *, cJSON *> Parent_And_Item(cJSON *root, const std::string &path)
{
    // Returns the parent too, because cJSON needs it to replace an item through its pointer. If a
    // segment is missing, item is null. For an empty path the parent is null.
    cJSON *parent = nullptr, *item = root;
    std::stringstream in(path);
    std::string seg;
    while (item != nullptr && std::getline(in, seg, '/')) {
        parent = item;
        // A segment that starts with a digit is taken as an array index, so member keys that begin
        // with a digit cannot be addressed. "params/16" gives element 16 of params.
        item = isdigit(static_cast<unsigned char>(seg[0])) ? cJSON_GetArrayItem(item, std::stoi(seg))
                                                           : cJSON_GetObjectItemCaseSensitive(item, seg.c_str());
    }
    return {parent, item};
}

// A value of another type anywhere (a string, an object, an array of arrays, null, numbers far out
// of range) fails the file: never a zero read in its place, a crash, a write beyond a field or a
// changed record.
TEST_F(ParamsSet, ValuesOfTheWrongTypeFailTheFile)
{
    // The places cover every level: wrapper objects, records, whole arrays, rows, single elements
    // and counts. Each must exist in the base records, and "tab/1" does because aecLuxTargetTab
    // has three rows.
    const struct {
        u32 kind;
        const char *path;
    } places[] = {
        {PARAMS_KIND_TUNING, "tuneVersion"},
        {PARAMS_KIND_TUNING, "tuneVersion/tuneVersion"},
        {PARAMS_KIND_TUNING, "sw3aParams"},
        {PARAMS_KIND_TUNING, "sw3aParams/ae/aeEnable"},
        {PARAMS_KIND_TUNING, "sw3aParams/ae/aeRoi/roi"},
        {PARAMS_KIND_TUNING, "sw3aParams/ae/aeRoi/roi/left"},
        {PARAMS_KIND_TUNING, "sw3aParams/ae/aeWeightTab/tab"},
        {PARAMS_KIND_TUNING, "sw3aParams/ae/aeWeightTab/tab/2"},
        {PARAMS_KIND_TUNING, "sw3aParams/ae/aeWeightTab/tab/2/7"},
        {PARAMS_KIND_TUNING, "sw3aParams/af/afWeight"},
        {PARAMS_KIND_TUNING, "sw3aParams/ae/aecLuxTargetTab"},
        {PARAMS_KIND_TUNING, "sw3aParams/ae/aecLuxTargetTab/validSize"},
        {PARAMS_KIND_TUNING, "sw3aParams/ae/aecLuxTargetTab/tab"},
        {PARAMS_KIND_TUNING, "sw3aParams/ae/aecLuxTargetTab/tab/1"},
        {PARAMS_KIND_TUNING, "sw3aParams/ae/aecLuxTargetTab/tab/1/region"},
        {PARAMS_KIND_TUNING, "sw3aParams/ae/aecLuxTargetTab/tab/1/params"},
        {PARAMS_KIND_TUNING, "sw3aParams/ae/aecLuxTargetTab/tab/1/params/16"},
        {PARAMS_KIND_TUNING, "ispParams/np"},
        {PARAMS_KIND_TUNING, "reserved/reserved"},
        {PARAMS_KIND_CALIBRATION, "ccm/calColorMatrixTab"},
        {PARAMS_KIND_CALIBRATION, "ccm/calColorMatrixTab/validRowSize"},
        {PARAMS_KIND_CALIBRATION, "ggc/calToneCurveTab/calToneCurve"},
        {PARAMS_KIND_CALIBRATION, "ggc/calToneCurveTab/calToneCurve/1"},
        {PARAMS_KIND_CALIBRATION, "rgbir/calColorMatrixTab/calColorMatrixRGPos"},
        {PARAMS_KIND_CALIBRATION, "wb/awbMeshHigh"},
        {PARAMS_KIND_CALIBRATION, "calVersion/calVersion/3"},
    };
    // Every value must fail at every place. An empty object put where a record belongs has the
    // right type, but fails because its members are missing.
    const struct {
        const char *name;
        std::function<cJSON *()> make;
    } values[] = {
        {"string", [] { return cJSON_CreateString("12"); }},
        {"object", [] { return cJSON_CreateObject(); }},
        {"array of arrays",
         [] {
             cJSON *a = cJSON_CreateArray();
             // Three elements match the three rows of aecLuxTargetTab and calToneCurve, so the
             // length raises no objection there and the reader has to look at the rows themselves.
             for (int k = 0; k < 3; k++) cJSON_AddItemToArray(a, cJSON_CreateArray());
             return a;
         }},
        {"null", [] { return cJSON_CreateNull(); }},
        {"1e300", [] { return cJSON_CreateNumber(1e300); }},
        {"-1e300", [] { return cJSON_CreateNumber(-1e300); }},
    };
    set_buf_t tuneBase(PARAMS_KIND_TUNING), calBase(PARAMS_KIND_CALIBRATION);
    Prepare_Bases(tuneBase, calBase);
    set_buf_t *bases[2] = {&tuneBase, &calBase};
    const std::string good[2] = {Params_Pattern_Json(PARAMS_KIND_TUNING, tuneBase.get()),
                                 Params_Pattern_Json(PARAMS_KIND_CALIBRATION, calBase.get())};
    for (const auto &place : places) {
        for (const auto &value : values) {
            SCOPED_TRACE(std::string(place.path) + " as " + value.name);
            const std::string text = Params_Mutate_Json(good[place.kind], [&](cJSON *root) {
                // The replacement works by pointer, so one line serves object members and array
                // elements alike. The parent is not null because none of the paths is empty.
                auto [parent, item] = Parent_And_Item(root, place.path);
                ASSERT_NE(item, nullptr);
                cJSON_ReplaceItemViaPointer(parent, item, value.make());
            });
            set_buf_t record(place.kind);
            // The record starts as the very data the text was made from, so a difference
            // afterwards is a byte that the bad value brought in.
            memcpy(record.get(), bases[place.kind]->get(), record.size);
            Stdout_Capture quiet;
            const s32 ret = Json_Str_To_Params(text.c_str(), place.kind, record.get());
            // Stopping before the checks lets a failure message reach the real output instead of
            // the captured text.
            const std::string out = quiet.Stop();
            EXPECT_EQ(ret, RET_BAD_VALUE);
            // The wording depends on the place and the value, so only the presence of an error is
            // required here.
            EXPECT_NE(out.find("Error"), std::string::npos) << out;
            EXPECT_TRUE(record.Same(*bases[place.kind])) << "the caller's record changed";
            Json_Test_Reset_Error_State();
        }
    }
}

TEST_F(ParamsSet, WriterRefusesCountsBeyondTheFieldsAndTouchesNoFile)
{
    // Each case spoils one count in an otherwise good record. The message prints the count as a
    // signed number, so 0xFFFFFFFF appears as size(-1), although it is refused for being too
    // large.
    const struct {
        const char *name;
        u32 kind;
        std::function<void(set_buf_t &)> spoil;
        const char *line;
    } cases[] = {
        {"validSize 16", PARAMS_KIND_TUNING,
         [](set_buf_t &b) { b.tune()->ispParams.cmb.cmbLutTab.validSize = 16; },
         "Error: cmbLutTab exceeds capacity! size(16), capacity(15)\n"},
        {"validSize far beyond", PARAMS_KIND_CALIBRATION,
         [](set_buf_t &b) { b.cal()->noise.calNpShiftDOL.validSize = 0xFFFFFFFFu; },
         "Error: calNpShiftDOL exceeds capacity! size(-1), capacity(15)\n"},
        {"validRowSize 11", PARAMS_KIND_CALIBRATION,
         [](set_buf_t &b) { b.cal()->rgbir.calColorMatrixTab.validRowSize = 11; },
         "Error: calColorMatrixTab exceeds capacity! size(11), capacity(10)\n"},
        {"validRowSize 21", PARAMS_KIND_CALIBRATION,
         [](set_buf_t &b) { b.cal()->ggc.calToneCurveTab.validRowSize = 21; },
         "Error: calToneCurveTab exceeds capacity! size(21), capacity(20)\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        set_buf_t record(c.kind);
        Params_Pattern_Fill(c.kind, record.get(), 5);
        c.spoil(record);
        // The file exists beforehand with known content. Finding "old" afterwards shows that the
        // counts are checked before the file is opened, since opening it for writing would have
        // emptied it.
        ASSERT_TRUE(Params_Write_Text_File("kept.json", "old"));
        call_out_t w = Write_File("kept.json", c.kind, record.get());
        EXPECT_EQ(w.ret, RET_BAD_VALUE);
        EXPECT_EQ(w.out, std::string(c.line) + PROPERTY_ERR);
        EXPECT_EQ(Params_Read_Text_File("kept.json"), "old");
        EXPECT_EQ(g_parseErr, 0) << "the tree's deletion clears the flag";
    }
}

// ------------------------------------------------------------------ files

TEST_F(ParamsSet, UnreadableFilesLeaveTheRecordWithAWarning)
{
    ASSERT_TRUE(Params_Write_Text_File("empty.tun", ""));
    std::filesystem::create_directory("folder.tun");
    // The size message has no newline, so the warning follows on the same line. A file that cannot
    // be opened gives the warning alone; one that opens without a usable size gives both.
    const struct {
        const char *path;
        std::string out;
    } cases[] = {
        {"missing.tun", "WARN: No available json missing.tun to load \n"},
        {"empty.tun", "Get file size failed WARN: No available json empty.tun to load \n"},
        {"no/such/dir/x.tun", "WARN: No available json no/such/dir/x.tun to load \n"},
        // A directory opens for reading but has no size: never an allocation of its bogus end.
        {"folder.tun", "Get file size failed WARN: No available json folder.tun to load \n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        set_buf_t record(PARAMS_KIND_TUNING), before(PARAMS_KIND_TUNING);
        Params_Pattern_Fill(PARAMS_KIND_TUNING, record.get(), 1);
        memcpy(before.get(), record.get(), record.size);
        call_out_t r = Read_File(c.path, PARAMS_KIND_TUNING, record.get());
        // A missing or empty file counts as nothing to load, not as bad data, so callers can tell
        // it from the RET_BAD_VALUE of a refused file.
        EXPECT_EQ(r.ret, RET_NOTHING_TO_DO);
        EXPECT_EQ(r.out, c.out);
        EXPECT_TRUE(record.Same(before));
    }
    char *text = nullptr;
    // Null arguments are a caller's mistake and give RET_BAD_VALUE, unlike the unreadable files
    // above. Each call passes a single null, so every argument is tested separately.
    EXPECT_EQ(Read_Data_From_File(nullptr, &text), RET_BAD_VALUE);
    EXPECT_EQ(Read_Data_From_File("empty.tun", nullptr), RET_BAD_VALUE);
    set_buf_t record(PARAMS_KIND_TUNING);
    EXPECT_EQ(Json_To_Params_From_File(nullptr, 0, record.get()), RET_BAD_VALUE);
    EXPECT_EQ(Json_To_Params_From_File("empty.tun", 0, nullptr), RET_BAD_VALUE);
}

TEST_F(ParamsSet, ReadDataReturnsTheWholeFileTerminated)
{
    const std::string content = "{\"a\": 1}\n";
    ASSERT_TRUE(Params_Write_Text_File("data.json", content));
    char *text = nullptr;
    ASSERT_EQ(Read_Data_From_File("data.json", &text), RET_OK);
    ASSERT_NE(text, nullptr);
    // Building the string from a bare pointer works only if the buffer ends in a zero byte, so
    // this checks the terminator as well as the content.
    EXPECT_EQ(std::string(text), content);
    // The caller owns the buffer and must release it this way. The function takes the address of
    // the pointer and clears it, as the next check shows.
    Mem_OS_Free(&text);
    EXPECT_EQ(text, nullptr);
}

TEST_F(ParamsSet, OtherKindsReadNothingAndWriteNoFile)
{
    ASSERT_TRUE(Params_Write_Text_File("any.json", "{\"x\": 1}"));
    set_buf_t record(PARAMS_KIND_TUNING), before(PARAMS_KIND_TUNING);
    Params_Pattern_Fill(PARAMS_KIND_TUNING, record.get(), 2);
    memcpy(before.get(), record.get(), record.size);
    // For a kind without a descriptor the reader reports success, although it stores nothing.
    // Callers cannot conclude from RET_OK that the record was filled.
    call_out_t r = Read_File("any.json", 2, record.get());
    EXPECT_EQ(r.ret, RET_OK);
    EXPECT_EQ(r.out, "Parse json any.json success! \n");
    EXPECT_TRUE(record.Same(before));

    call_out_t w = Write_File("kind2.json", 2, record.get());
    // The writer does treat an unknown kind as a failure, but prints nothing and creates no file,
    // so the return code is the only sign.
    EXPECT_EQ(w.ret, RET_FAILED);
    EXPECT_EQ(w.out, "");
    EXPECT_FALSE(std::filesystem::exists("kind2.json"));
    EXPECT_TRUE(record.Same(before));

    // Kind 0 is valid, so it is the null argument alone that is refused here.
    EXPECT_EQ(Params_To_Json_File(nullptr, 0, record.get()), RET_BAD_VALUE);
    EXPECT_EQ(Params_To_Json_File("x.json", 0, nullptr), RET_BAD_VALUE);
}

TEST_F(ParamsSet, WriterReportsAnUnopenableFile)
{
    set_buf_t record(PARAMS_KIND_CALIBRATION);
    Params_Pattern_Fill(PARAMS_KIND_CALIBRATION, record.get(), 2);
    call_out_t w = Write_File("no/such/dir/c.cal", PARAMS_KIND_CALIBRATION, record.get());
    // A path that cannot be opened gives RET_NOTHING_TO_DO without any message. RET_FAILED is what
    // the full device below gives, where opening works and storing the data does not.
    EXPECT_EQ(w.ret, RET_NOTHING_TO_DO);
    EXPECT_EQ(w.out, "");
}

TEST_F(ParamsSet, FullDeviceGivesFailureAndNoSaveLine)
{
    for (u32 kind : {PARAMS_KIND_TUNING, PARAMS_KIND_CALIBRATION}) {
        set_buf_t record(kind);
        Params_Pattern_Fill(kind, record.get(), 3);
        // On Linux /dev/full can be opened, but every write to it fails for lack of space. Small
        // amounts of buffered output may fail only when flushed, so the writer must have seen the
        // final result before it prints the save line.
        call_out_t w = Write_File("/dev/full", kind, record.get());
        EXPECT_EQ(w.ret, RET_FAILED) << kind;
        EXPECT_EQ(w.out.find("save"), std::string::npos) << w.out;
    }
}

// ------------------------------------------------------------------ process-wide error state

TEST_F(ParamsSet, FailedTextParseBlocksTheWriterUntilTheNextParse)
{
    set_buf_t record(PARAMS_KIND_TUNING);
    Params_Pattern_Fill(PARAMS_KIND_TUNING, record.get(), 8);
    // The context lies in the file text, which the reader frees before the writer reports it.
    const std::string badText = "{\"tuneVersion\": {\"tuneVersion\": [1, 2, 3, 4]}, oops" + std::string(400, '#');
    ASSERT_TRUE(Params_Write_Text_File("bad.tun", badText));
    call_out_t r = Read_File("bad.tun", PARAMS_KIND_TUNING, record.get());
    ASSERT_EQ(r.ret, RET_BAD_VALUE);
    // cJSON stops one character into the stray word.
    const std::string context = ("ops" + std::string(400, '#')).substr(0, 300);
    // The context is cut to 300 characters: "ops" and 297 of the 400 # signs. The property line is
    // absent because the text itself failed to parse.
    EXPECT_EQ(r.out, Error_Before(context) + Failed_Line("bad.tun"));

    // Two attempts show that reporting the old error does not clear it: the writer refuses again
    // with the same text and creates no file.
    for (int attempt = 0; attempt < 2; attempt++) {
        call_out_t w = Write_File("after.tun", PARAMS_KIND_TUNING, record.get());
        EXPECT_EQ(w.ret, RET_BAD_VALUE);
        EXPECT_EQ(w.out, Error_Before(context));
        EXPECT_FALSE(std::filesystem::exists("after.tun"));
    }

    // A text parse that fails on a field, not on the text, clears the context.
    ASSERT_TRUE(Params_Write_Text_File("fields.tun", "{}"));
    // "{}" is valid JSON, so the text parse succeeds and drops the old context, even though the
    // missing members still make the call fail. That is enough for the writer to work again.
    ASSERT_EQ(Read_File("fields.tun", PARAMS_KIND_TUNING, record.get()).ret, RET_BAD_VALUE);
    call_out_t w = Write_File("after.tun", PARAMS_KIND_TUNING, record.get());
    EXPECT_EQ(w.ret, RET_OK);
    EXPECT_EQ(w.out, "save after.tun successs \n");
}

// ------------------------------------------------------------------ the tuning set by parts

TEST_F(ParamsSet, PartReadersAndWritersMatchTheWholeSet)
{
    set_buf_t original(PARAMS_KIND_TUNING);
    Params_Pattern_Fill(PARAMS_KIND_TUNING, original.get(), 11);
    tune_params_t *t = original.tune();

    // Built part by part, the tree prints as the whole writer's.
    cJSON *parts = cJSON_CreateObject();
    cJSON *ver = cJSON_AddObjectToObject(parts, "tuneVersion");
    // Passes the version as four consecutive words, major, minor, debug and check, which requires
    // version_t to have no padding. The object around it gives the wrapped form the whole writer
    // uses.
    Json_Add_Int_Array_To_Object(ver, "tuneVersion", reinterpret_cast<const u32 *>(&t->tuneVersion), 4);
    ASSERT_EQ(Tune_Sw3A_Params_To_Json(&t->sw3aParams, parts), RET_OK);
    cJSON *isp = cJSON_AddObjectToObject(parts, "ispParams");
    // The version goes in before the modules because the text comparison below depends on key
    // order.
    Json_Add_Int_Array_To_Object(isp, "ispTuneVersion", reinterpret_cast<const u32 *>(&t->ispParams.ispTuneVersion), 4);
#define WRITE_MODULE(Name, member, type) ASSERT_EQ(Tune_Isp_##Name##_To_Json(&t->ispParams, isp), RET_OK);
    // Expands to one asserted call per module, in the list's order. That order must match the
    // member table, otherwise the printed texts differ.
    TUNE_ISP_MODULES(WRITE_MODULE)
#undef WRITE_MODULE
    cJSON *resv = cJSON_AddObjectToObject(parts, "reserved");
    Json_Add_Int_Array_To_Object(resv, "reserved", t->reserved, TUNE_PARAMS_RESERVED_WORDS);
    char *partsText = cJSON_Print(parts);
    // The parts are added without storing any size words. The texts still agree because the
    // pattern already put the sizes in the check words.
    EXPECT_EQ(std::string(partsText), Params_Pattern_Json(PARAMS_KIND_TUNING, t));
    cJSON_free(partsText);

    // Read back part by part.
    set_buf_t back(PARAMS_KIND_TUNING);
    tune_params_t *b = back.tune();
    // The part readers are called for their effect on the record. Their errors collect in
    // g_parseErr, which is why one check after the last of them is enough.
    Parse_Version(cJSON_GetObjectItem(parts, "tuneVersion"), &b->tuneVersion, "tuneVersion");
    Parse_Sw3a_Params(parts, &b->sw3aParams);
    cJSON *ispObject = cJSON_GetObjectItem(parts, "ispParams");
    Parse_Version(ispObject, &b->ispParams.ispTuneVersion, "ispTuneVersion");
#define READ_MODULE(Name, member, type) Parse_Isp_##Name(ispObject, &b->ispParams);
    TUNE_ISP_MODULES(READ_MODULE)
#undef READ_MODULE
    Parse_Resv_Params(parts, b->reserved);
    EXPECT_EQ(g_parseErr, 0);
    // A byte comparison of the whole record, so a module left out of the list would show as zeros.
    EXPECT_TRUE(back.Same(original));

    set_buf_t whole(PARAMS_KIND_TUNING);
    // Takes the root object, not "ispParams", and must fill the block exactly as the separate
    // module calls do. Only this block is compared, as the rest of the fresh buffer stays zero.
    Parse_Isp_Params_M4(parts, &whole.tune()->ispParams);
    EXPECT_EQ(memcmp(&whole.tune()->ispParams, &t->ispParams, sizeof(tune_isp_params_t)), 0);
    cJSON_Delete(parts);
}

#ifdef LUMACAM_TEST_SIM
// ------------------------------------------------------------------ on the simulated platform

TEST_F(ParamsSet, DumpUnderMntLandsInTheSimulationRoot)
{
    struct stat hostBefore {};
    // The host may have a file of this name already, so its state is recorded first and compared
    // later instead of expecting it to be absent.
    const bool hostHad = stat("/mnt/dump.tun", &hostBefore) == 0;

    set_buf_t record(PARAMS_KIND_TUNING);
    Params_Pattern_Fill(PARAMS_KIND_TUNING, record.get(), 12);
    call_out_t w = Write_File("/mnt/dump.tun", PARAMS_KIND_TUNING, record.get());
    EXPECT_EQ(w.ret, RET_OK);
    EXPECT_EQ(w.out, "save /mnt/dump.tun successs \n");
    // The simulation's root lies in this test's own folder.
    char mapped[4096];
    ASSERT_EQ(Sys_Dev_Map_Path("/mnt/dump.tun", mapped, sizeof mapped), 0);
    // rfind with position 0 tests for a prefix. The added slash keeps a neighbouring folder whose
    // name merely begins the same way from matching.
    EXPECT_EQ(std::string(mapped).rfind(std::string(Test_Env_Dir()) + "/", 0), 0u) << mapped;
    EXPECT_TRUE(std::filesystem::exists(mapped)) << mapped;
    EXPECT_EQ(Params_Read_Text_File(mapped), Params_Pattern_Json(PARAMS_KIND_TUNING, record.get()));

    struct stat hostAfter {};
    const bool hostHas = stat("/mnt/dump.tun", &hostAfter) == 0;
    EXPECT_EQ(hostHas, hostHad);
    // The times can be compared only if the file was there both before and after. Its appearance
    // or removal is caught by the check above.
    if (hostHad && hostHas) {
        EXPECT_EQ(hostAfter.st_mtim.tv_sec, hostBefore.st_mtim.tv_sec);
    }

    set_buf_t back(PARAMS_KIND_TUNING);
    // Reading uses the same /mnt path as writing, so the record comes back only if both directions
    // map it to the same place.
    call_out_t r = Read_File("/mnt/dump.tun", PARAMS_KIND_TUNING, back.get());
    EXPECT_EQ(r.ret, RET_OK);
    EXPECT_TRUE(back.Same(record));

    // The device must still fail as a full one on the simulated platform, rather than being
    // redirected to an ordinary file that would accept the data.
    call_out_t full = Write_File("/dev/full", PARAMS_KIND_TUNING, record.get());
    EXPECT_EQ(full.ret, RET_FAILED);
    EXPECT_EQ(full.out.find("save"), std::string::npos);
}
#endif

}  // namespace
