// Record layouts and the member tables that drive the reader, the writer and the header printer.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "params_desc.h"

namespace {

// ------------------------------------------------------------------ the table checks themselves

typedef struct {
    // With u32 aligned to four bytes the members lie at 0, 1, 4 and 8 and the record takes 12
    // bytes: two padding bytes before c and two after d. The faulty tables below rely on these
    // gaps.
    u8 a;
    u8 b;  // a u8 hidden in the padding before c
    u32 c;
    u16 d;
} toy_t;

constexpr params_field_t s_toyAll[] = {PARAMS_FIELD(toy_t, a), PARAMS_FIELD(toy_t, b), PARAMS_FIELD(toy_t, c),
                                       PARAMS_FIELD(toy_t, d)};
constexpr params_field_t s_toyNoB[] = {PARAMS_FIELD(toy_t, a), PARAMS_FIELD(toy_t, c), PARAMS_FIELD(toy_t, d)};
constexpr params_field_t s_toySwapped[] = {PARAMS_FIELD(toy_t, b), PARAMS_FIELD(toy_t, a), PARAMS_FIELD(toy_t, c),
                                           PARAMS_FIELD(toy_t, d)};
constexpr params_field_t s_toyNoD[] = {PARAMS_FIELD(toy_t, a), PARAMS_FIELD(toy_t, b), PARAMS_FIELD(toy_t, c)};
// Pairs a member table with the real size and type tag of toy_t, so a table that lists too little
// is still judged against the full 12 bytes. It is constexpr because the checks below run in
// static_assert, and n must match the array passed.
constexpr params_record_desc_t Toy(const params_field_t *fields, u32 n)
{
    return {"toy_t", Params_Type_Tag<toy_t>(), sizeof(toy_t), fields, n};
}

// The count comes from the type alone, with no table involved, which makes it an independent check
// on a table's length.
static_assert(Params_Member_Count<toy_t>() == 4);
static_assert(Params_Member_Count<tune_ae_roi_t>() == 2);
static_assert(Params_Member_Count<cal_color_matrix_tab_t>() == 4);
static_assert(Params_Desc_Covers_Record(Toy(s_toyAll, 4)));
// A member lost in padding passes the coverage check; the member count catches it.
static_assert(Params_Desc_Covers_Record(Toy(s_toyNoB, 3)) && Params_Member_Count<toy_t>() != 3);
// Here b at offset 1 comes before a at offset 0. Tables must list members in rising offset order.
static_assert(!Params_Desc_Covers_Record(Toy(s_toySwapped, 4)));
// Without d the last entry ends at byte 8 of 12. Four uncovered bytes are more than alignment to
// four can explain, whereas the three bytes left when b is missing could be padding, so that table
// passes the same check.
static_assert(!Params_Desc_Covers_Record(Toy(s_toyNoD, 3)));

static_assert(s_toyAll[1].kind == PARAMS_FIELD_U8 && s_toyAll[2].kind == PARAMS_FIELD_U32 &&
              s_toyAll[3].kind == PARAMS_FIELD_U16);
// For a two-dimensional member count holds the rows and columns the length of a row, so
// aeWeightTab is 6 rows of 225 words. Code that loops over such a field depends on this order.
static_assert(PARAMS_FIELD(tune_ae_weight_tab_t, tab).kind == PARAMS_FIELD_ARRAY2 &&
              PARAMS_FIELD(tune_ae_weight_tab_t, tab).count == 6 && PARAMS_FIELD(tune_ae_weight_tab_t, tab).columns == 225);
static_assert(PARAMS_FIELD(tune_isp_np_v0_t, npLutTab).flags & PARAMS_FLAG_EXPANDED);
static_assert(!(PARAMS_FIELD(tune_isp_blc_v0_t, blcGainInterpTab).flags & PARAMS_FLAG_EXPANDED));

// ------------------------------------------------------------------ the sets' tables

template <typename Fn>
void Walk(const params_record_desc_t *desc, const std::string &path, Fn fn)
{
    // Visits a record's fields depth first, calling fn on a nested record before its members, with
    // paths such as "/sw3aParams/af/afWeight". Each recursion copies fn, so callbacks must capture
    // their counters and sets by reference for the results to add up.
    for (u32 i = 0; i < desc->fieldCount; i++) {
        const params_field_t &f = desc->fields[i];
        fn(f, path + "/" + f.key);
        if (f.kind == PARAMS_FIELD_RECORD) Walk(f.record, path + "/" + f.key, fn);
    }
}

TEST(ParamsLayout, TablesDescribeWholeRecords)
{
    EXPECT_EQ(g_tuneParamsDesc.size, sizeof(tune_params_t));
    EXPECT_EQ(g_calibrationParamsDesc.size, sizeof(calibration_params_t));
    EXPECT_EQ(Params_Get_Desc(PARAMS_KIND_TUNING), &g_tuneParamsDesc);
    EXPECT_EQ(Params_Get_Desc(PARAMS_KIND_CALIBRATION), &g_calibrationParamsDesc);
    // The two sets use kinds 0 and 1, so 2 is the first value with no descriptor and must give
    // nullptr.
    EXPECT_EQ(Params_Get_Desc(2), nullptr);

    const params_field_t *isp = Params_Find_Field(&g_tuneParamsDesc, "ispParams");
    ASSERT_NE(isp, nullptr);
    // The offset is the 16 bytes of the four-word tuneVersion plus the 21824 bytes of sw3aParams,
    // so the ISP block follows them without a gap.
    EXPECT_EQ(isp->offset, 21840u);
    EXPECT_EQ(isp->record->size, 60612u);
    // Descriptor lookup is case sensitive, unlike the JSON reader, which accepts keys in any case.
    EXPECT_EQ(Params_Find_Field(&g_tuneParamsDesc, "ISPPARAMS"), nullptr);
}

TEST(ParamsLayout, EveryDynamicTableIs64Plus60PBytes)
{
    u32 tables = 0;
    for (const params_record_desc_t *desc : {&g_tuneParamsDesc, &g_calibrationParamsDesc}) {
        Walk(desc, "", [&](const params_field_t &f, const std::string &path) {
            if (f.kind != PARAMS_FIELD_TABLE) return;
            tables++;
            // A table is one validSize word and 15 rows of a region word and P parameter words: 4
            // + 15 * 4 * (1 + P) = 64 + 60 * P bytes. With 17 parameters that is 1084. Padding or
            // a different row capacity would break the sum.
            EXPECT_EQ(f.size, 64 + 60 * f.count) << path;
        });
    }
    EXPECT_EQ(tables, 75u);  // 23 in the 3A block, 42 in the ISP block, 10 in the calibration set
}

TEST(ParamsLayout, ExactlyTheTenLookUpTablesAreExpanded)
{
    const std::set<std::string> expected = {
        "/sw3aParams/awb/awbLumaWeightLut", "/ispParams/ltm/ltmCurveInterpTab",
        "/ispParams/rnr/rnrRadialLutTab",   "/ispParams/np/npLutTab",
        "/ispParams/dms/dmsNpLutTab",       "/ispParams/dpf/dpfStrLutTab",
        "/ispParams/cnr/cnrRadialLutTab",   "/ispParams/cmb/cmbLutTab",
        "/noise/calNoiseProfileLinearTab",  "/noise/calNoiseProfileDOLTab",
    };
    std::set<std::string> expanded;
    for (const params_record_desc_t *desc : {&g_tuneParamsDesc, &g_calibrationParamsDesc}) {
        Walk(desc, "", [&](const params_field_t &f, const std::string &path) {
            if (f.kind == PARAMS_FIELD_TABLE && (f.flags & PARAMS_FLAG_EXPANDED)) expanded.insert(path);
        });
    }
    // Comparing whole sets reports a table that lost the flag as well as one that gained it, and
    // the order of the walk does not matter.
    EXPECT_EQ(expanded, expected);
}

TEST(ParamsLayout, HeaderHintsFollowTheSets)
{
    // Flags are compared for equality, so an extra flag fails too. calVersion carries a check
    // value without PARAMS_FLAG_SET_CHECK, which is why the writer leaves that word of a
    // calibration record as it is.
    const struct {
        const params_record_desc_t *desc;
        const char *path;
        u16 perLine;
        u16 flags;
        u32 check;
    } cases[] = {
        {&g_tuneParamsDesc, "/tuneVersion", 0, PARAMS_FLAG_WRAPPED | PARAMS_FLAG_SET_CHECK, 82492},
        {&g_tuneParamsDesc, "/sw3aParams/sw3aAlgoVersion", 0, 0, 0},
        {&g_tuneParamsDesc, "/sw3aParams/sw3aTuneVersion", 0, PARAMS_FLAG_SET_CHECK, 21824},
        {&g_tuneParamsDesc, "/ispParams/ispTuneVersion", 0, PARAMS_FLAG_SET_CHECK, 60612},
        {&g_tuneParamsDesc, "/sw3aParams/ae/aeWeightTab/tab", 15, PARAMS_FLAG_NO_COMMENT, 0},
        {&g_tuneParamsDesc, "/sw3aParams/af/afWeight", 5, 0, 0},
        {&g_tuneParamsDesc, "/sw3aParams/af/afGammaLut", 10, 0, 0},
        {&g_tuneParamsDesc, "/reserved", 0, PARAMS_FLAG_WRAPPED, 0},
        {&g_calibrationParamsDesc, "/calVersion", 0, PARAMS_FLAG_WRAPPED, 271036},
        {&g_calibrationParamsDesc, "/lsc/calLscMeshLutBLow", 32, 0, 0},
        {&g_calibrationParamsDesc, "/wb/awbMeshHigh/calWbExtraLight", 2, 0, 0},
        {&g_calibrationParamsDesc, "/ccm/calColorMatrixTab/calColorMatrix", 0, PARAMS_FLAG_VALID_ROWS, 0},
        {&g_calibrationParamsDesc, "/ccm/calColorMatrixTab/calColorMatrixBGPos", 0, PARAMS_FLAG_COMPANION, 0},
        {&g_calibrationParamsDesc, "/ggc/calToneCurveTab/calToneCurve", 16, PARAMS_FLAG_VALID_ROWS, 0},
        {&g_calibrationParamsDesc, "/rgbir/calColorMatrixTab", 0, PARAMS_FLAG_NO_COMMENT, 0},
        {&g_calibrationParamsDesc, "/rgbir/calColorMatrixTab/calColorMatrixIrGTol", 0,
         PARAMS_FLAG_COMPANION | PARAMS_FLAG_WRITE_VALID, 0},
        {&g_calibrationParamsDesc, "/dewarp/calDewarpTabCOR", 0, 0, 0},
        {&g_calibrationParamsDesc, "/gdc/calGdcTileLocation8160", 64, 0, 0},
    };
    for (const auto &c : cases) {
        bool found = false;
        // Walk has no early exit, so the callback skips other paths. Without found, a renamed or
        // misspelt path would match nothing and the case would pass unchecked.
        Walk(c.desc, "", [&](const params_field_t &f, const std::string &path) {
            if (path != c.path) return;
            found = true;
            EXPECT_EQ(f.perLine, c.perLine) << path;
            EXPECT_EQ(f.flags, c.flags) << path;
            EXPECT_EQ(f.check, c.check) << path;
        });
        EXPECT_TRUE(found) << c.path;
    }
}

TEST(ParamsLayout, ValidRowsAreClippedToTheMatrix)
{
    cal_tone_curve_tab_t tab = {};
    const params_field_t *ggc = Params_Find_Field(&g_calibrationParamsDesc, "ggc");
    ASSERT_NE(ggc, nullptr);
    const params_record_desc_t *tabDesc = Params_Find_Field(ggc->record, "calToneCurveTab")->record;
    tab.validRowSize = 7;
    EXPECT_EQ(Params_Valid_Rows(&tab, tabDesc), 7u);
    // A count above the matrix is cut to its 20 rows, so a loop bounded by Params_Valid_Rows stays
    // inside calToneCurve even when the stored count is wrong.
    tab.validRowSize = 1000;
    EXPECT_EQ(Params_Valid_Rows(&tab, tabDesc), 20u);
    EXPECT_EQ(Params_Valid_Rows(&tab, ggc->record), 0u);  // a record without a row count
}

}  // namespace
