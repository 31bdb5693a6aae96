#pragma once
// The built-in tables behind the tuning and calibration loaders. Each table's content is compiled
// from the sensor's committed JSON file (custom/tuning/<model>/) through tunegen's header text; the
// loaders hand out one live copy per table, overlaid once from the JSON file of the same name in the
// working directory.
#include "calibration_params.h"
#include "tune_params.h"

// X(id, builtIn): the thirteen tuning tables and the symbol of their compiled content. The build
// generates one unit per table defining that symbol (custom/CMakeLists.txt keeps the same list).
#define TUNE_TABLES(X)                                    \
    X(TUNE_TABLE_OV5647_NOR, g_ov5647NorTuningBuiltIn)    \
    X(TUNE_TABLE_DUMMY_NOR, g_dummyNorTuningBuiltIn)      \
    X(TUNE_TABLE_DUMMY_DOL2, g_dummyDol2TuningBuiltIn)    \
    X(TUNE_TABLE_DUMMY_DOL3, g_dummyDol3TuningBuiltIn)    \
    X(TUNE_TABLE_OV08D10_NOR, g_ov08d10NorTuningBuiltIn)  \
    X(TUNE_TABLE_OV08D10_DOL2, g_ov08d10Dol2TuningBuiltIn) \
    X(TUNE_TABLE_OV08D10_DOL3, g_ov08d10Dol3TuningBuiltIn) \
    X(TUNE_TABLE_IMX415_NOR, g_imx415NorTuningBuiltIn)    \
    X(TUNE_TABLE_IMX415_DOL2, g_imx415Dol2TuningBuiltIn)  \
    X(TUNE_TABLE_IMX415_DOL3, g_imx415Dol3TuningBuiltIn)  \
    X(TUNE_TABLE_OV13858_NOR, g_ov13858NorTuningBuiltIn)  \
    X(TUNE_TABLE_OV13855_NOR, g_ov13855NorTuningBuiltIn)  \
    X(TUNE_TABLE_OV13850_NOR, g_ov13850NorTuningBuiltIn)

// X(id, builtIn): the seven calibration tables.
#define CAL_TABLES(X)                            \
    X(CAL_TABLE_OV5647, g_ov5647CalBuiltIn)      \
    X(CAL_TABLE_DUMMY, g_dummyCalBuiltIn)        \
    X(CAL_TABLE_OV08D10, g_ov08d10CalBuiltIn)    \
    X(CAL_TABLE_IMX415, g_imx415CalBuiltIn)      \
    X(CAL_TABLE_OV13858, g_ov13858CalBuiltIn)    \
    X(CAL_TABLE_OV13855, g_ov13855CalBuiltIn)    \
    X(CAL_TABLE_OV13850, g_ov13850CalBuiltIn)

#define TUNE_TABLE_ID(id, builtIn) id,
typedef enum : u32 { TUNE_TABLES(TUNE_TABLE_ID) TUNE_TABLE_NUM } tune_table_id_t;
typedef enum : u32 { CAL_TABLES(TUNE_TABLE_ID) CAL_TABLE_NUM } cal_table_id_t;
#undef TUNE_TABLE_ID
// One loader per table.
constexpr u32 TUNE_LOADER_NUM = static_cast<u32>(TUNE_TABLE_NUM) + static_cast<u32>(CAL_TABLE_NUM);

#define TUNE_TABLE_DECLARE_TUNING(id, builtIn) extern const tune_params_t builtIn;
#define TUNE_TABLE_DECLARE_CAL(id, builtIn) extern const calibration_params_t builtIn;
TUNE_TABLES(TUNE_TABLE_DECLARE_TUNING)
CAL_TABLES(TUNE_TABLE_DECLARE_CAL)
#undef TUNE_TABLE_DECLARE_TUNING
#undef TUNE_TABLE_DECLARE_CAL

// The live tables every caller of a loader gets (filled from the compiled content at first use).
extern tune_params_t g_tuningParams[TUNE_TABLE_NUM];
extern calibration_params_t g_calParams[CAL_TABLE_NUM];
// Load-once flags: the tuning tables first, then the calibration tables.
extern u8 g_isJsonLoaded[TUNE_LOADER_NUM];

// Returns the table; while its flag is 0 overlays it with the file (only a read that returns 0 sets
// the flag; a missing or bad file leaves the table as it was, and the next call tries again).
tune_params_t *Tune_Table_Load_Tuning(tune_table_id_t id, const char *fileName);
calibration_params_t *Tune_Table_Load_Calibration(cal_table_id_t id, const char *fileName);
