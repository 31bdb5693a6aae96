// Built-in tuning and calibration sets of the ov08d10 modules: the loaders the camera-module
// catalogue names. Every row and HDR slot that names a loader shares its one table.
#include "log.h"
#include "tune_loader.h"
#include "tune_table.h"

tune_params_t *Load_Ov08d10_Normal_Tuning(const char *fileName)
{
    LOG_TRACE(LOG_SENSOR, "%s", "Enter");
    return Tune_Table_Load_Tuning(TUNE_TABLE_OV08D10_NOR, fileName);
}

tune_params_t *Load_Ov08d10_Dol2_Tuning(const char *fileName)
{
    LOG_TRACE(LOG_SENSOR, "%s", "Enter");
    tune_params_t *table = Tune_Table_Load_Tuning(TUNE_TABLE_OV08D10_DOL2, fileName);
    LOG_TRACE(LOG_SENSOR, "%s", "Exit");
    return table;
}

tune_params_t *Load_Ov08d10_Dol3_Tuning(const char *fileName)
{
    LOG_TRACE(LOG_SENSOR, "%s", "Enter");
    return Tune_Table_Load_Tuning(TUNE_TABLE_OV08D10_DOL3, fileName);
}

calibration_params_t *Load_Ov08d10_Calibration(const char *fileName)
{
    LOG_TRACE(LOG_SENSOR, "%s", "Enter");
    return Tune_Table_Load_Calibration(CAL_TABLE_OV08D10, fileName);
}
