// The built-in tables behind the tuning and calibration loaders.
#include "tune_table.h"

#include <cstring>

#include "params_json.h"
#include "tune_loader.h"

tune_params_t g_tuningParams[TUNE_TABLE_NUM];
calibration_params_t g_calParams[CAL_TABLE_NUM];
u8 g_isJsonLoaded[TUNE_LOADER_NUM];

#define TUNE_TABLE_ADDRESS(id, builtIn) &builtIn,
static const tune_params_t *const s_tuningBuiltIn[TUNE_TABLE_NUM] = {TUNE_TABLES(TUNE_TABLE_ADDRESS)};
static const calibration_params_t *const s_calBuiltIn[CAL_TABLE_NUM] = {CAL_TABLES(TUNE_TABLE_ADDRESS)};
#undef TUNE_TABLE_ADDRESS

// A live table gets its compiled content at its loader's first call: tables of sensors that are
// never probed cost no memory beyond untouched zero pages.
static u8 s_tuningReady[TUNE_TABLE_NUM];
static u8 s_calReady[CAL_TABLE_NUM];

static void Tune_Table_Overlay(u8 *isJsonLoaded, const char *fileName, u32 kind, void *table)
{
    if (*isJsonLoaded != 0) return;
    // Only 0 counts: RET_NOTHING_TO_DO (no file) and -22 (bad file) leave the table untouched.
    if (Json_To_Params_From_File(fileName, kind, table) == RET_OK) *isJsonLoaded = 1;
}

tune_params_t *Tune_Table_Load_Tuning(tune_table_id_t id, const char *fileName)
{
    if (id >= TUNE_TABLE_NUM) return nullptr;
    if (!s_tuningReady[id]) {
        memcpy(&g_tuningParams[id], s_tuningBuiltIn[id], sizeof(tune_params_t));
        s_tuningReady[id] = 1;
    }
    Tune_Table_Overlay(&g_isJsonLoaded[id], fileName, PARAMS_KIND_TUNING, &g_tuningParams[id]);
    return &g_tuningParams[id];
}

calibration_params_t *Tune_Table_Load_Calibration(cal_table_id_t id, const char *fileName)
{
    if (id >= CAL_TABLE_NUM) return nullptr;
    if (!s_calReady[id]) {
        memcpy(&g_calParams[id], s_calBuiltIn[id], sizeof(calibration_params_t));
        s_calReady[id] = 1;
    }
    Tune_Table_Overlay(&g_isJsonLoaded[static_cast<u32>(TUNE_TABLE_NUM) + id], fileName, PARAMS_KIND_CALIBRATION, &g_calParams[id]);
    return &g_calParams[id];
}

void Tune_Loader_Test_Reset(void)
{
    memset(g_isJsonLoaded, 0, sizeof g_isJsonLoaded);
    for (u32 i = 0; i < TUNE_TABLE_NUM; i++) {
        memcpy(&g_tuningParams[i], s_tuningBuiltIn[i], sizeof(tune_params_t));
        s_tuningReady[i] = 1;
    }
    for (u32 i = 0; i < CAL_TABLE_NUM; i++) {
        memcpy(&g_calParams[i], s_calBuiltIn[i], sizeof(calibration_params_t));
        s_calReady[i] = 1;
    }
}
