/*
 * Supplies the table of damaged parameter files that a test feeds to the program under test, one
 * deliberate fault per case. A case names a shipped file by model and file name, carries a
 * function that turns its text into the damaged text, and gives the message the refusal has to
 * contain. A caller reads the shipped text with Params_Shipped_Text, passes it through the case's
 * function and writes the result out as input. Damage to the structure goes through Mutate, which
 * edits the parsed tree with the small cJSON helpers, while damage that no tree can express works
 * on the raw text. The functions share no state, so cases may be applied in any order, each
 * starting from a fresh copy of the shipped text.
 */
#include "params_damage.h"

#include <cjson/cJSON.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "params_json.h"
#include "params_pattern.h"

namespace {

// Takes the whole shipped text and returns a new string, so the caller's copy stays as it was.
typedef std::function<std::string(const std::string &)> damage_fn;

// Turns an edit of the tree into a damage function. Nothing runs while the table is being built:
// the edit is applied only when the case is used on a text.
damage_fn Mutate(std::function<void(cJSON *root)> change)
{
    // The edit is captured by value because the returned function lives on in the table, long
    // after the parameter is gone.
    return [change](const std::string &text) { return Params_Mutate_Json(text, change); };
}

// Adds to the raw text, since characters after the closing brace have no place in a cJSON tree and
// so cannot come from Mutate.
damage_fn Append(std::string tail)
{
    // The tail is held by value for the same reason as the edit in Mutate.
    return [tail](const std::string &text) { return text + tail; };
}

// The item at a path of keys and array indices ("sw3aParams/ae/aecExpKneePoint/tab/1"); a table
// naming an item the shipped file does not have is broken, and says so loudly.
cJSON *At(cJSON *root, const std::string &path)
{
    // The walk starts at the root, so an empty path yields the root itself; Set relies on this for
    // members of the top level.
    cJSON *item = root;
    std::stringstream in(path);
    std::string seg;
    // Stops at the first segment that finds nothing, leaving the null for the check below. For
    // "sw3aParams/ae/aecExpKneePoint/tab/1" it goes down four keys and then takes index 1, the
    // second row.
    while (item != nullptr && std::getline(in, seg, '/')) {
        // Set with an empty object name asks for a path such as "/tuneVersion", whose first
        // segment is empty; skipping it keeps the search at the root.
        if (seg.empty()) continue;
        // A leading digit makes the segment an array index, so a key that begins with a digit
        // cannot be reached by a path. Keys are matched by exact case, unlike cJSON's plain
        // look-up. The cast is needed because isdigit is undefined for negative char values.
        item = isdigit(static_cast<unsigned char>(seg[0])) ? cJSON_GetArrayItem(item, std::stoi(seg))
                                                           : cJSON_GetObjectItemCaseSensitive(item, seg.c_str());
    }
    // A path that no longer fits the shipped file ends the whole test process. Returning null
    // instead could let an edit come to nothing, and the case would then run on an undamaged file.
    if (item == nullptr) {
        fprintf(stderr, "damage table: no %s in the shipped file\n", path.c_str());
        abort();
    }
    // The item still belongs to the tree; callers may edit it but must not free it.
    return item;
}

// Replaces the member's value.
void Set(cJSON *root, const std::string &object, const char *key, cJSON *value)
{
    // Called only for its check, the result being dropped: the replacement below returns false
    // when the key is missing, and that result is not looked at. With this line a wrong key aborts
    // with its path printed.
    At(root, object + "/" + key);
    // The old value is freed and the tree takes ownership of the new one, so a pointer to the old
    // member must not be used afterwards.
    cJSON_ReplaceItemInObjectCaseSensitive(At(root, object), key, value);
}

// Adds a member, whether or not the object already has one of that name.
void Add(cJSON *root, const std::string &object, const char *key, cJSON *value)
{
    // cJSON appends without looking for an existing key, which is what lets the "given twice"
    // cases hold two members of one name, the shipped one first. The tree takes ownership of the
    // value.
    cJSON_AddItemToObject(object.empty() ? root : At(root, object), key, value);
}

// A deep copy, children included. A cJSON item carries its own sibling links and can sit in one
// place only, so adding the original a second time would corrupt the tree.
cJSON *Copy(cJSON *root, const std::string &path) { return cJSON_Duplicate(At(root, path), 1); }

// Takes a double so that values such as 4294967296 and 6.5 arrive unchanged. The new item has no
// owner until Set, Add or a cJSON call puts it in a tree.
cJSON *Number(double v) { return cJSON_CreateNumber(v); }

// Shortens an array by one by deleting and freeing its last item; the 33 values of calLscGainLutR
// become 32, as that case's message says.
void Drop_Last(cJSON *array) { cJSON_DeleteItemFromArray(array, cJSON_GetArraySize(array) - 1); }

// Builds an array of whole numbers. As with Number, the caller has to hand the result to a tree,
// which then frees it.
cJSON *Words(std::initializer_list<int> words)
{
    cJSON *a = cJSON_CreateArray();
    for (int w : words) cJSON_AddItemToArray(a, cJSON_CreateNumber(w));
    return a;
}

// The kind also serves the test as an index into two-element arrays, with tuning at 0 and
// calibration at 1, so these values have to stay within that range.
const u32 T = PARAMS_KIND_TUNING;
const u32 C = PARAMS_KIND_CALIBRATION;
// Path of the table that several tuning cases damage. Cases extend it, for example with
// "/tab/0/params" for the words of the first row.
const char *const knee = "sw3aParams/ae/aecExpKneePoint";

}  // namespace

// The list is built on the first call and lives until the program ends, so callers may keep
// pointers to its elements, as the test does. Order matters in one way: the test pairs the first
// tuning case with the first calibration case, the second with the second and so on, so moving a
// case changes which two run together.
const std::vector<params_damage_t> &Params_Damage_Cases(void)
{
    // Each row gives name, kind, model, file, damage and expected text. That text is searched for
    // as a substring, so it may stop before a part that varies, such as a line number. Numbers
    // follow from the shipped file: with four knee rows, validSize 5 makes row index 4 the first
    // one missing, hence "line (4), colSize(0:3)". Limits are tried one step outside, such as 256
    // for a u8. The NUL case passes the length 9 because a string built from the bare literal
    // would end at its leading NUL and add nothing.
    static const std::vector<params_damage_t> cases = {
        // The text around the JSON.
        {"text after the closing brace", T, "imx415", "imx415_nor.tun", Append("\n{\"sw3aParams\": {}}\n"),
         "Error: text after the end of the JSON at line"},
        {"a second closing brace", C, "ov13850", "ov13850.cal", Append("}\n"), "Error: text after the end of the JSON"},
        {"a NUL byte with text after it", T, "ov08d10", "ov08d10_dol2.tun",
         [](const std::string &t) { return t + std::string("\0{\"x\": 1}", 9); }, "holds a NUL byte at byte"},
        {"cut short", C, "ov5647", "ov5647.cal", [](const std::string &t) { return t.substr(0, t.size() / 2); },
         "Error: JSON text ends early at byte"},
        {"an empty object", C, "ov5647", "ov5647.cal", [](const std::string &) { return std::string("{}"); },
         "failed to find calVersion \n"},
        {"the set inside another object", C, "ov08d10", "ov08d10.cal",
         [](const std::string &t) { return "{\"calibration\": " + t + "}"; }, "Error: unknown key calibration \n"},
        // Keys given twice: the look-up would take the first and drop the other.
        {"a scalar given twice", T, "imx415", "imx415_nor.tun",
         Mutate([](cJSON *r) { Add(r, "sw3aParams/ae", "aeEnable", Number(0)); }),
         "Error: sw3aParams.ae.aeEnable given twice \n"},
        {"a key given twice in another letter case", T, "dummy", "dummy_dol3.tun",
         Mutate([](cJSON *r) { Add(r, "sw3aParams/awb", "AWBENABLE", Number(0)); }),
         "Error: sw3aParams.awb.AWBENABLE given twice \n"},
        {"a table given twice", T, "ov13850", "ov13850_nor.tun",
         Mutate([](cJSON *r) { Add(r, "ispParams/np", "npLutTab", Copy(r, "ispParams/np/npLutTab")); }),
         "Error: ispParams.np.npLutTab given twice \n"},
        {"a module object given twice", C, "imx415", "imx415.cal",
         Mutate([](cJSON *r) { Add(r, "", "ccm", Copy(r, "ccm")); }), "Error: ccm given twice \n"},
        {"a region given twice in a table row", T, "imx415", "imx415_nor.tun",
         Mutate([](cJSON *r) { Add(r, std::string(knee) + "/tab/0", "region", Number(0)); }),
         "Error: sw3aParams.ae.aecExpKneePoint.tab[0].region given twice \n"},
        // Row counts and the rows given.
        {"validRowSize above the rows given", C, "imx415", "imx415.cal",
         Mutate([](cJSON *r) { Set(r, "ggc/calToneCurveTab", "validRowSize", Number(3)); }),
         "Error: ggc.calToneCurveTab.calToneCurve has 2 rows for validRowSize 3 \n"},
        {"validRowSize with no rows given", C, "ov13850", "ov13850.cal",
         Mutate([](cJSON *r) { Set(r, "ccm/calColorMatrixTab", "calColorMatrix", cJSON_CreateArray()); }),
         "Error: ccm.calColorMatrixTab.calColorMatrix has 0 rows for validRowSize 1 \n"},
        {"validRowSize below the rows given", C, "imx415", "imx415.cal",
         Mutate([](cJSON *r) { Set(r, "ggc/calToneCurveTab", "validRowSize", Number(1)); }),
         "Error: ggc.calToneCurveTab.calToneCurve has 2 rows for validRowSize 1 \n"},
        {"RGB-IR position values short of validRowSize", C, "ov08d10", "ov08d10.cal",
         Mutate([](cJSON *r) {
             // Claims one row in a set whose position arrays are empty, which is the mismatch this
             // case is after.
             Set(r, "rgbir/calColorMatrixTab", "validRowSize", Number(1));
             // Supplies the matching matrix row, 12 words with 1024 on the diagonal of three rows
             // of four. The matrix then agrees with validRowSize 1, and the refusal is about the
             // position values instead of the row count.
             cJSON_AddItemToArray(At(r, "rgbir/calColorMatrixTab/calColorMatrix"),
                                  Words({1024, 0, 0, 0, 0, 1024, 0, 0, 0, 0, 1024, 0}));
         }),
         "Error: rgbir.calColorMatrixTab.calColorMatrixRGPos has 0 values for validRowSize 1 \n"},
        {"RGB-IR position values beyond validRowSize", C, "ov5647", "ov5647.cal",
         Mutate([](cJSON *r) { Set(r, "rgbir/calColorMatrixTab", "calColorMatrixBGTol", Words({5})); }),
         "Error: rgbir.calColorMatrixTab.calColorMatrixBGTol has 1 values for validRowSize 0 \n"},
        {"validSize above the rows given", T, "imx415", "imx415_nor.tun",
         Mutate([](cJSON *r) { Set(r, knee, "validSize", Number(5)); }),
         "Error: aecExpKneePoint col mismatch! line (4), colSize(0:3)\n"},
        {"validSize below the rows given", T, "ov13850", "ov13850_nor.tun",
         Mutate([](cJSON *r) { Set(r, knee, "validSize", Number(3)); }),
         "Error: sw3aParams.ae.aecExpKneePoint.tab has 4 rows for validSize 3 \n"},
        {"validSize 0 with its row left in the table", T, "dummy", "dummy_dol3.tun",
         Mutate([](cJSON *r) { Set(r, "sw3aParams/awb/awbLightsourceProb", "validSize", Number(0)); }),
         "Error: sw3aParams.awb.awbLightsourceProb.tab has 1 rows for validSize 0 \n"},
        {"validSize beyond the table", T, "imx415", "imx415_nor.tun",
         Mutate([](cJSON *r) { Set(r, "ispParams/np/npLutTab", "validSize", Number(16)); }),
         "Error: ispParams.np.npLutTab exceeds capacity! size(16), capacity(15)\n"},
        // Keys the reader does not know.
        {"a misspelt key", T, "ov13850", "ov13850_nor.tun",
         Mutate([](cJSON *r) {
             // Looked up once because the next line both takes from this object and adds to it.
             cJSON *conv = At(r, "sw3aParams/ae/aeConvParam");
             // Renames the member while keeping its value: detaching hands the item over without
             // freeing it, and adding it back gives it the new key at the end of the object. The
             // expected message names the misspelt key, not the absence of the right one.
             cJSON_AddItemToObject(conv, "aeConvergeSteps", cJSON_DetachItemFromObjectCaseSensitive(conv, "aeConvergeStep"));
         }),
         "Error: unknown key sw3aParams.ae.aeConvParam.aeConvergeSteps \n"},
        {"a key beside the right one", T, "imx415", "imx415_nor.tun",
         Mutate([](cJSON *r) { Add(r, "sw3aParams/af", "afEnabled", Number(1)); }),
         "Error: unknown key sw3aParams.af.afEnabled \n"},
        {"a key in a table row", C, "ov13850", "ov13850.cal",
         Mutate([](cJSON *r) { Add(r, "blc/calBlcGainTab/tab/0", "comment", cJSON_CreateString("dark")); }),
         "Error: unknown key blc.calBlcGainTab.tab[0].comment \n"},
        {"a key beside a wrapped version", C, "imx415", "imx415.cal",
         Mutate([](cJSON *r) { Add(r, "calVersion", "major", Number(1)); }), "Error: unknown key calVersion.major \n"},
        {"a key at the top level", T, "dummy", "dummy_dol3.tun",
         Mutate([](cJSON *r) { Add(r, "", "ispParam", cJSON_CreateObject()); }), "Error: unknown key ispParam \n"},
        {"a key in a region of interest", T, "ov08d10", "ov08d10_dol2.tun",
         Mutate([](cJSON *r) { Add(r, "sw3aParams/awb/awbRoi/roi", "right", Number(5)); }),
         "Error: unknown key sw3aParams.awb.awbRoi.roi.right \n"},
        // Values of the wrong type or outside their field's.
        {"text for a number", T, "imx415", "imx415_nor.tun",
         Mutate([](cJSON *r) { Set(r, "sw3aParams/ae", "aeEnable", cJSON_CreateString("1")); }),
         "Error: sw3aParams.ae.aeEnable is not a number \n"},
        {"u8 of -1", T, "ov13850", "ov13850_nor.tun",
         Mutate([](cJSON *r) { Set(r, "sw3aParams/ae", "aeEnable", Number(-1)); }),
         "Error: sw3aParams.ae.aeEnable value -1 is not a u8 (0 to 255) \n"},
        {"u8 of 256", T, "dummy", "dummy_dol3.tun",
         Mutate([](cJSON *r) { Set(r, "ispParams/ggc", "ggcTuneEnable", Number(256)); }),
         "Error: ispParams.ggc.ggcTuneEnable value 256 is not a u8 (0 to 255) \n"},
        {"u16 of 65536", T, "imx415", "imx415_nor.tun",
         Mutate([](cJSON *r) { Set(r, "sw3aParams/ae", "sensitivityRatio", Number(65536)); }),
         "Error: sw3aParams.ae.sensitivityRatio value 65536 is not a u16 (0 to 65535) \n"},
        {"u32 of 2^32", C, "ov5647", "ov5647.cal",
         Mutate([](cJSON *r) { Set(r, "lsc", "calLscMeshScale", Number(4294967296.0)); }),
         "Error: lsc.calLscMeshScale value 4294967296 is not a u32 (0 to 4294967295) \n"},
        {"a fraction", T, "ov08d10", "ov08d10_dol2.tun",
         Mutate([](cJSON *r) { Set(r, "sw3aParams/ae/aeConvParam", "aeConvergeStep", Number(6.5)); }),
         "Error: sw3aParams.ae.aeConvParam.aeConvergeStep value 6.5 is not a u8 (0 to 255) \n"},
        {"a negative region", T, "imx415", "imx415_nor.tun",
         Mutate([](cJSON *r) { Set(r, std::string(knee) + "/tab/1", "region", Number(-1)); }),
         "Error: sw3aParams.ae.aecExpKneePoint.tab[1].region value -1 is not a u32 (0 to 4294967295) \n"},
        {"a negative validRowSize", C, "ov08d10", "ov08d10.cal",
         Mutate([](cJSON *r) { Set(r, "ggc/calToneCurveTab", "validRowSize", Number(-1)); }),
         "Error: ggc.calToneCurveTab.validRowSize value -1 is not a u32 (0 to 4294967295) \n"},
        {"a negative validSize", T, "ov08d10", "ov08d10_dol2.tun",
         Mutate([](cJSON *r) { Set(r, knee, "validSize", Number(-4)); }),
         "Error: sw3aParams.ae.aecExpKneePoint.validSize value -4 is not a u32 (0 to 4294967295) \n"},
        {"null for a number", C, "imx415", "imx415.cal",
         Mutate([](cJSON *r) { Set(r, "wb/awbMeshLow", "extraLightNum", cJSON_CreateNull()); }),
         "Error: wb.awbMeshLow.extraLightNum is not a number \n"},
        {"true for a number", T, "dummy", "dummy_dol3.tun",
         Mutate([](cJSON *r) { Set(r, "sw3aParams/awb", "awbPrefGainR", cJSON_CreateTrue()); }),
         "Error: sw3aParams.awb.awbPrefGainR is not a number \n"},
        {"hexadecimal text in an array", C, "ov13850", "ov13850.cal",
         Mutate([](cJSON *r) { cJSON_ReplaceItemInArray(At(r, "lnc/calLncCh1"), 5, cJSON_CreateString("0x10")); }),
         "Error: lnc.calLncCh1[5] is not a number \n"},
        {"an array in an array of words", C, "ov5647", "ov5647.cal",
         Mutate([](cJSON *r) { cJSON_ReplaceItemInArray(At(r, "dewarp/calDewarpTabCOR"), 1, Words({1, 2})); }),
         "Error: dewarp.calDewarpTabCOR[1] is not a number \n"},
        {"a word beyond 32 bits in a table row", T, "imx415", "imx415_nor.tun",
         Mutate([](cJSON *r) { cJSON_ReplaceItemInArray(At(r, std::string(knee) + "/tab/0/params"), 1, Number(1e10)); }),
         "Error: sw3aParams.ae.aecExpKneePoint.tab[0].params[1] value 10000000000 is not a 32-bit word"},
        {"a word beyond 32 bits in a matrix", C, "imx415", "imx415.cal",
         Mutate([](cJSON *r) { cJSON_ReplaceItemInArray(At(r, "ggc/calToneCurveTab/calToneCurve/1"), 7, Number(-3e9)); }),
         "Error: ggc.calToneCurveTab.calToneCurve[1][7] value -3000000000 is not a 32-bit word"},
        // Arrays of the wrong length and records of the wrong shape.
        {"an array given as []", T, "imx415", "imx415_nor.tun",
         Mutate([](cJSON *r) { Set(r, "sw3aParams/af", "afWeight", cJSON_CreateArray()); }),
         "Error: sw3aParams.af.afWeight has 0 values, 25 expected \n"},
        {"an array one short", C, "ov08d10", "ov08d10.cal", Mutate([](cJSON *r) { Drop_Last(At(r, "lsc/calLscGainLutR")); }),
         "Error: lsc.calLscGainLutR has 32 values, 33 expected \n"},
        {"an array one too long", C, "imx415", "imx415.cal",
         Mutate([](cJSON *r) { cJSON_AddItemToArray(At(r, "gdc/calGdcGridNum"), Number(0)); }),
         "Error: gdc.calGdcGridNum exceeds capacity! size(5), capacity(4)\n"},
        {"a mesh row one short", T, "ov13850", "ov13850_nor.tun",
         Mutate([](cJSON *r) { Drop_Last(At(r, "sw3aParams/ae/aeWeightTab/tab/3")); }),
         "Error: tab col mismatch! line (3), colSize(224:225)\n"},
        {"a table row one parameter short", T, "dummy", "dummy_dol3.tun",
         Mutate([](cJSON *r) { Drop_Last(At(r, std::string(knee) + "/tab/0/params")); }),
         "Error: aecExpKneePoint col mismatch! line (0), colSize(2:3)\n"},
        {"a version of three words", C, "ov5647", "ov5647.cal",
         Mutate([](cJSON *r) { Drop_Last(At(r, "calVersion/calVersion")); }),
         "Error: calVersion.calVersion has 3 values, 4 expected \n"},
        {"a module object missing", T, "ov08d10", "ov08d10_dol2.tun",
         Mutate([](cJSON *r) { cJSON_DeleteItemFromObjectCaseSensitive(At(r, "ispParams"), "cnr"); }),
         "failed to find cnr \n"},
        {"a record given as an array", T, "imx415", "imx415_nor.tun",
         Mutate([](cJSON *r) { Set(r, "ispParams", "np", cJSON_CreateArray()); }), "Error: ispParams.np is not an object \n"},
        {"a table given as a number", C, "ov13850", "ov13850.cal",
         Mutate([](cJSON *r) { Set(r, "blc", "calBlcGainTab", Number(1)); }), "Error: blc.calBlcGainTab is not an object \n"},
        {"a wrapped version given as its array", T, "ov13850", "ov13850_nor.tun",
         Mutate([](cJSON *r) { Set(r, "", "tuneVersion", Words({1, 0, 0, 82492})); }),
         "Error: tuneVersion is not an object \n"},
    };
    return cases;
}

// Reads the file anew on each call, so no damage carries over from one case to the next. The test
// treats an empty result as a failure before it applies any damage.
std::string Params_Shipped_Text(const std::string &tuningDir, const char *model, const char *file)
{
    // Files lie in one folder per model, so "imx415" and "imx415_nor.tun" give
    // "/imx415/imx415_nor.tun" below the tuning folder.
    return Params_Read_Text_File(tuningDir + "/" + model + "/" + file);
}
