// The 20 loaders: built-in tables compiled from the committed JSON, the load-once overlay from the
// working directory, shared tables, and their trace lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "log.h"
#include "params_damage.h"
#include "params_json.h"
#include "params_pattern.h"
#include "tune_loader.h"
#include "tune_table.h"
#include "test_paths.h"

namespace {

// Gives loaders of both kinds one signature, so a single table can hold them and the cases can
// loop over it. The result is then only compared as an address or as raw bytes.
typedef void *(*any_loader_t)(const char *fileName);

// One row ties a loader to what it must deliver. `kind` decides how many bytes are compared, and
// `file` serves both as the name in the working directory and as the name under the model's folder
// of committed JSON.
struct loader_case_t {
    const char *name;
    any_loader_t load;
    u32 kind;
    const char *model;
    const char *file;
    const void *builtIn;
};

// `#fn` turns the loader's name into the text shown in failure traces. The macro chosen also sets
// the kind, and with it the size of every comparison for that row.
#define TUNING(fn, model, file, builtIn) \
    {#fn, reinterpret_cast<any_loader_t>(fn), PARAMS_KIND_TUNING, model, file, &builtIn}
#define CAL(fn, model, file, builtIn) \
    {#fn, reinterpret_cast<any_loader_t>(fn), PARAMS_KIND_CALIBRATION, model, file, &builtIn}

// The order matters: cases below pick rows by index, 0 for the ov5647 normal tuning, 9 for the
// imx415 normal tuning and 15 for the imx415 calibration. Inserting a row before those changes
// which loader they test.
const loader_case_t kLoaders[] = {
    TUNING(Load_Ov5647_Normal_Tuning, "ov5647", "ov5647_nor.tun", g_ov5647NorTuningBuiltIn),
    CAL(Load_Ov5647_Calibration, "ov5647", "ov5647.cal", g_ov5647CalBuiltIn),
    TUNING(Load_Dummy_Normal_Tuning, "dummy", "dummy_nor.tun", g_dummyNorTuningBuiltIn),
    TUNING(Load_Dummy_Dol2_Tuning, "dummy", "dummy_dol2.tun", g_dummyDol2TuningBuiltIn),
    TUNING(Load_Dummy_Dol3_Tuning, "dummy", "dummy_dol3.tun", g_dummyDol3TuningBuiltIn),
    CAL(Load_Dummy_Calibration, "dummy", "dummy.cal", g_dummyCalBuiltIn),
    TUNING(Load_Ov08d10_Normal_Tuning, "ov08d10", "ov08d10_nor.tun", g_ov08d10NorTuningBuiltIn),
    TUNING(Load_Ov08d10_Dol2_Tuning, "ov08d10", "ov08d10_dol2.tun", g_ov08d10Dol2TuningBuiltIn),
    TUNING(Load_Ov08d10_Dol3_Tuning, "ov08d10", "ov08d10_dol3.tun", g_ov08d10Dol3TuningBuiltIn),
    TUNING(Load_Imx415_Normal_Tuning, "imx415", "imx415_nor.tun", g_imx415NorTuningBuiltIn),
    TUNING(Load_Imx415_Dol2_Tuning, "imx415", "imx415_dol2.tun", g_imx415Dol2TuningBuiltIn),
    TUNING(Load_Imx415_Dol3_Tuning, "imx415", "imx415_dol3.tun", g_imx415Dol3TuningBuiltIn),
    TUNING(Load_Ov13858_Normal_Tuning, "ov13858", "ov13858_nor.tun", g_ov13858NorTuningBuiltIn),
    TUNING(Load_Ov13855_Normal_Tuning, "ov13855", "ov13855_nor.tun", g_ov13855NorTuningBuiltIn),
    TUNING(Load_Ov13850_Normal_Tuning, "ov13850", "ov13850_nor.tun", g_ov13850NorTuningBuiltIn),
    CAL(Load_Imx415_Calibration, "imx415", "imx415.cal", g_imx415CalBuiltIn),
    CAL(Load_Ov08d10_Calibration, "ov08d10", "ov08d10.cal", g_ov08d10CalBuiltIn),
    CAL(Load_Ov13858_Calibration, "ov13858", "ov13858.cal", g_ov13858CalBuiltIn),
    CAL(Load_Ov13855_Calibration, "ov13855", "ov13855.cal", g_ov13855CalBuiltIn),
    CAL(Load_Ov13850_Calibration, "ov13850", "ov13850.cal", g_ov13850CalBuiltIn),
};

#undef TUNING
#undef CAL

// Size in bytes of one record of this kind; buffers and memcmp calls both use it, so they cannot
// disagree.
u32 Set_Size(u32 kind) { return Params_Get_Desc(kind)->size; }

// `table` is the loader's own storage, not a copy: no case frees it, and later loads or resets
// show through it.
struct called_t {
    void *table;
    std::string out;
};

// The capture has to be running before the loader is called, so that `out` holds what this one
// call printed and nothing from earlier calls.
called_t Call(const loader_case_t &c, const char *file)
{
    Stdout_Capture capture;
    void *table = c.load(file);
    return {table, capture.Stop()};
}

// Compared for equality, so the space before the newline counts.
std::string Warning(const char *file) { return std::string("WARN: No available json ") + file + " to load \n"; }

class TuneLoader : public ::testing::Test {
protected:
    // Loaders keep their table and their loaded state for the life of the process, so each case
    // has to start from a reset as well as from an empty folder.
    void SetUp() override
    {
        Remove_Loader_Files();
        Json_Test_Reset_Error_State();
        Tune_Loader_Test_Reset();
    }
    // Repeats the cleanup because a failed ASSERT leaves a case early, before it removes its own
    // file.
    void TearDown() override
    {
        Tune_Loader_Test_Reset();
        Json_Test_Reset_Error_State();
        Remove_Loader_Files();
    }
    // The cases share one working directory: a file one case wrote would be read by the next.
    static void Remove_Loader_Files()
    {
        // Removing a file that does not exist just returns false, so most rows are a no-op here.
        for (const loader_case_t &c : kLoaders) std::filesystem::remove(c.file);
    }
};

TEST_F(TuneLoader, EveryBuiltInTableIsTheReadersRecordOfItsCommittedJson)
{
    // A loader counted in TUNE_LOADER_NUM but absent from the table stops the case here instead of
    // going untested.
    ASSERT_EQ(std::size(kLoaders), static_cast<size_t>(TUNE_LOADER_NUM));
    for (const loader_case_t &c : kLoaders) {
        SCOPED_TRACE(c.name);
        const u32 size = Set_Size(c.kind);
        // The trailing () zeroes the buffer, so bytes the reader does not write have a fixed value
        // in the memcmp.
        std::unique_ptr<u8[]> fromJson(new u8[size]());
        // For example, the imx415 normal tuning is read from imx415/imx415_nor.tun under the
        // tuning folder.
        std::string path = std::string(LUMACAM_TUNING_DIR) + "/" + c.model + "/" + c.file;
        {
            // The braces end this capture before Call starts its own below.
            Stdout_Capture quiet;
            ASSERT_EQ(Json_To_Params_From_File(path.c_str(), c.kind, fromJson.get()), RET_OK) << path;
        }
        EXPECT_EQ(memcmp(c.builtIn, fromJson.get(), size), 0) << path;
        // Without a file in the working directory the loader hands out exactly that content.
        called_t got = Call(c, c.file);
        ASSERT_NE(got.table, nullptr);
        EXPECT_EQ(memcmp(got.table, fromJson.get(), size), 0);
        EXPECT_EQ(got.out, Warning(c.file));
    }
}

TEST_F(TuneLoader, WithoutAFileEachCallWarnsAndReturnsTheBuiltInTable)
{
    for (const loader_case_t &c : kLoaders) {
        SCOPED_TRACE(c.name);
        called_t first = Call(c, c.file);
        // The second call shows that a missing file is not remembered: the loader looks again and
        // warns again.
        called_t second = Call(c, c.file);
        EXPECT_EQ(first.out, Warning(c.file));
        EXPECT_EQ(second.out, Warning(c.file));
        EXPECT_EQ(first.table, second.table);
        EXPECT_EQ(memcmp(first.table, c.builtIn, Set_Size(c.kind)), 0);
    }
}

TEST_F(TuneLoader, EachLoaderHasATableOfItsOwn)
{
    for (size_t i = 0; i < std::size(kLoaders); i++) {
        // Starting at i + 1 visits each pair once, 190 pairs for 20 loaders. Addresses are
        // compared because two tables could hold equal content.
        for (size_t j = i + 1; j < std::size(kLoaders); j++) {
            EXPECT_NE(Call(kLoaders[i], nullptr).table, Call(kLoaders[j], nullptr).table)
                << kLoaders[i].name << " and " << kLoaders[j].name;
        }
    }
}

// A bad file leaves the built-in table and is tried again; a good file written later is read at the
// next call and never again: removing or changing it afterwards changes nothing and prints nothing.
TEST_F(TuneLoader, FileIsReadOnceItParsesAndNeverAgain)
{
    for (const loader_case_t &c : {kLoaders[9], kLoaders[15]}) {  // imx415 normal tuning and calibration
        SCOPED_TRACE(c.name);
        const u32 size = Set_Size(c.kind);
        // The text stops after the colon, so it is not valid JSON.
        ASSERT_TRUE(Params_Write_Text_File(c.file, "{\"truncated\": "));
        called_t bad = Call(c, c.file);
        EXPECT_NE(bad.out.find(std::string("ERROR: Parse json ") + c.file + " failed! \n"), std::string::npos)
            << bad.out;
        EXPECT_EQ(memcmp(bad.table, c.builtIn, size), 0);

        // A file with a key missing fails as a whole: the table keeps every built-in value.
        std::unique_ptr<u8[]> good(new u8[size]());
        // The later comparisons can tell a load from no load only if this pattern differs from the
        // built-in table.
        Params_Pattern_Fill(c.kind, good.get(), 21);
        std::string text = Params_Pattern_Json(c.kind, good.get());
        ASSERT_TRUE(Params_Write_Text_File(c.file, Params_Mutate_Json(text, [](cJSON *root) {
                                               cJSON_DeleteItemFromObject(root, "reserved");
                                           })));
        Json_Test_Reset_Error_State();
        called_t partial = Call(c, c.file);
        EXPECT_NE(partial.out.find("failed to find reserved \n"), std::string::npos) << partial.out;
        EXPECT_EQ(memcmp(partial.table, c.builtIn, size), 0);

        ASSERT_TRUE(Params_Write_Text_File(c.file, text));
        called_t loaded = Call(c, c.file);
        EXPECT_EQ(loaded.out, std::string("Parse json ") + c.file + " success! \n");
        // The load overwrites the table in place, so a pointer handed out before the file was read
        // now shows the file's values.
        EXPECT_EQ(loaded.table, bad.table);
        EXPECT_EQ(memcmp(loaded.table, good.get(), size), 0);

        std::filesystem::remove(c.file);
        called_t after = Call(c, c.file);
        EXPECT_EQ(after.out, "");
        EXPECT_EQ(after.table, loaded.table);
        EXPECT_EQ(memcmp(after.table, good.get(), size), 0);
        // An empty object lacks every key, so reading it would print errors; silence shows that
        // the loader did not parse it.
        ASSERT_TRUE(Params_Write_Text_File(c.file, "{}"));
        EXPECT_EQ(Call(c, c.file).out, "");
        EXPECT_EQ(memcmp(after.table, good.get(), size), 0);
        // Left behind, the file would be read by the cases that expect none.
        std::filesystem::remove(c.file);
    }
}

// A damaged override in the working directory, each kind a shipped file with one damage, is refused
// with a line naming the key and the built-in set stays: nothing of it is read as 0, cut to the
// field's width, cut off or dropped. The shipped file itself is taken at the next call, so it is the
// damage that was refused.
TEST_F(TuneLoader, DamagedOverrideIsRefusedNamingTheKeyAndTheBuiltInSetStays)
{
    for (const params_damage_t &d : Params_Damage_Cases()) {
        SCOPED_TRACE(std::string(d.name) + " (" + d.file + ")");
        const loader_case_t *l = nullptr;
        // Finds the loader by file name; `l` stays null when no row matches, and the next
        // assertion stops the case.
        for (const loader_case_t &c : kLoaders)
            if (std::string(c.file) == d.file) l = &c;
        ASSERT_NE(l, nullptr);
        ASSERT_EQ(l->kind, d.kind);
        const u32 size = Set_Size(l->kind);
        const std::string shipped = Params_Shipped_Text(LUMACAM_TUNING_DIR, d.model, d.file);
        ASSERT_FALSE(shipped.empty());
        ASSERT_TRUE(Params_Write_Text_File(l->file, d.damage(shipped)));
        // Needed in every round: the previous one ended with a successful load, and if the same
        // loader came up again it would ignore the damaged file.
        Tune_Loader_Test_Reset();
        Json_Test_Reset_Error_State();
        called_t bad = Call(*l, l->file);
        EXPECT_NE(bad.out.find(d.says), std::string::npos) << bad.out.substr(0, 3000);
        EXPECT_NE(bad.out.find(std::string("ERROR: Parse json ") + l->file + " failed! \n"), std::string::npos);
        EXPECT_EQ(memcmp(bad.table, l->builtIn, size), 0) << "the built-in set changed";

        // There is deliberately no reset before this call, so success also proves that the refused
        // file did not count as loaded.
        ASSERT_TRUE(Params_Write_Text_File(l->file, shipped));
        called_t good = Call(*l, l->file);
        EXPECT_EQ(good.out, std::string("Parse json ") + l->file + " success! \n");
        // The shipped file equals the built-in set, so this would hold without a load too; the
        // success line above is what shows the file was read.
        EXPECT_EQ(memcmp(good.table, l->builtIn, size), 0);
        std::filesystem::remove(l->file);
    }
}

TEST_F(TuneLoader, TestResetRestoresBuiltInContentAndReadsTheFileAgain)
{
    const loader_case_t &c = kLoaders[0];
    const u32 size = Set_Size(c.kind);
    std::unique_ptr<u8[]> other(new u8[size]());
    Params_Pattern_Fill(c.kind, other.get(), 4);
    ASSERT_TRUE(Params_Write_Text_File(c.file, Params_Pattern_Json(c.kind, other.get())));
    void *table = Call(c, c.file).table;
    ASSERT_EQ(memcmp(table, other.get(), size), 0);
    // The file goes before the reset, so that the last call finds none. Its warning proves the
    // loaded state was cleared, since a loader that still counted as loaded would print nothing.
    std::filesystem::remove(c.file);
    Tune_Loader_Test_Reset();
    // Reads through the old pointer with no new call: the reset itself writes the built-in content
    // back into the same storage.
    EXPECT_EQ(memcmp(table, c.builtIn, size), 0);
    EXPECT_EQ(Call(c, c.file).out, Warning(c.file));
}

TEST_F(TuneLoader, Imx415Dol2SlotsShareOneTableReadFromOneFile)
{
    // HDR slots 1 and 3 of an imx415 camera both name the DOL2 loader and "imx415_dol2.tun".
    tune_params_t *slot1 = nullptr;
    tune_params_t *slot3 = nullptr;
    {
        Stdout_Capture quiet;
        slot1 = Load_Imx415_Dol2_Tuning("imx415_dol2.tun");
        slot3 = Load_Imx415_Dol2_Tuning("imx415_dol2.tun");
    }
    EXPECT_EQ(slot1, slot3);
    EXPECT_NE(slot1, Load_Imx415_Dol3_Tuning(nullptr));
    EXPECT_NE(slot1, Load_Imx415_Normal_Tuning(nullptr));

    auto pattern = std::make_unique<tune_params_t>();
    Params_Pattern_Fill(PARAMS_KIND_TUNING, pattern.get(), 9);
    ASSERT_TRUE(Params_Write_Text_File("imx415_dol2.tun", Params_Pattern_Json(PARAMS_KIND_TUNING, pattern.get())));
    Stdout_Capture quiet;
    EXPECT_EQ(Load_Imx415_Dol2_Tuning("imx415_dol2.tun"), slot1);
    // Checked through `slot3`, obtained before the file existed: both slots see the new values
    // without asking again.
    EXPECT_EQ(memcmp(slot3, pattern.get(), sizeof(tune_params_t)), 0);
}

TEST_F(TuneLoader, EnterAndExitReachTheTraceFile)
{
    Log_Test_Reset();
    {
        Stdout_Capture quiet;
        Log_Init();
        Log_Set_Path(nullptr, "loaders.trace", 1);
        Load_Imx415_Dol2_Tuning(nullptr);
        Load_Ov5647_Calibration(nullptr);
    }
    Log_Test_Reset();
    std::string trace = Params_Read_Text_File("loaders.trace");
    size_t enter = trace.find("Load_Imx415_Dol2_Tuning(");
    // Searching from enter + 1 skips the first match. If there was none, npos + 1 wraps to 0 and
    // the search again finds nothing, which the assertions below report.
    size_t exit = trace.find("Load_Imx415_Dol2_Tuning(", enter + 1);
    ASSERT_NE(enter, std::string::npos) << trace;
    ASSERT_NE(exit, std::string::npos) << trace;
    EXPECT_NE(trace.find("Enter\n", enter), std::string::npos);
    // Takes the five characters just before the line's newline, so "Enter" must end the line; the
    // next check does the same with four for "Exit".
    EXPECT_EQ(trace.substr(trace.find("\n", enter) - 5, 5), "Enter");
    EXPECT_EQ(trace.substr(trace.find("\n", exit) - 4, 4), "Exit");
    size_t cal = trace.find("Load_Ov5647_Calibration(");
    ASSERT_NE(cal, std::string::npos);
    EXPECT_EQ(trace.substr(trace.find("\n", cal) - 5, 5), "Enter");
    // Three lines: the calibration loader logs only "Enter".
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 3);
}

}  // namespace
