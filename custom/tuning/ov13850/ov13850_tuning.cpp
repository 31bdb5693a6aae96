// Built-in tuning and calibration sets of the ov13850 modules: the loaders the camera-module
// catalogue names. Every row and HDR slot that names a loader shares its one table.
#include "log.h"
#include "tune_loader.h"
#include "tune_table.h"

tune_params_t *Load_Ov13850_Normal_Tuning(const char *fileName)
{
    LOG_TRACE(LOG_SENSOR, "%s", "Enter");
    return Tune_Table_Load_Tuning(TUNE_TABLE_OV13850_NOR, fileName);
}

calibration_params_t *Load_Ov13850_Calibration(const char *fileName)
{
    LOG_TRACE(LOG_SENSOR, "%s", "Enter");
    return Tune_Table_Load_Calibration(CAL_TABLE_OV13850, fileName);
}
