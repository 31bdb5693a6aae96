#pragma once
// Built-in tuning and calibration sets per sensor: each loader returns its table, overlaid once with
// the named JSON file when that file is present and correct.
#include "calibration_params.h"
#include "tune_params.h"

tune_params_t *Load_Ov5647_Normal_Tuning(const char *fileName);
calibration_params_t *Load_Ov5647_Calibration(const char *fileName);
tune_params_t *Load_Dummy_Normal_Tuning(const char *fileName);
tune_params_t *Load_Dummy_Dol2_Tuning(const char *fileName);
tune_params_t *Load_Dummy_Dol3_Tuning(const char *fileName);
calibration_params_t *Load_Dummy_Calibration(const char *fileName);
tune_params_t *Load_Ov08d10_Normal_Tuning(const char *fileName);
tune_params_t *Load_Ov08d10_Dol2_Tuning(const char *fileName);
tune_params_t *Load_Ov08d10_Dol3_Tuning(const char *fileName);
tune_params_t *Load_Imx415_Normal_Tuning(const char *fileName);
tune_params_t *Load_Imx415_Dol2_Tuning(const char *fileName);
tune_params_t *Load_Imx415_Dol3_Tuning(const char *fileName);
tune_params_t *Load_Ov13858_Normal_Tuning(const char *fileName);
tune_params_t *Load_Ov13855_Normal_Tuning(const char *fileName);
tune_params_t *Load_Ov13850_Normal_Tuning(const char *fileName);
calibration_params_t *Load_Imx415_Calibration(const char *fileName);
calibration_params_t *Load_Ov08d10_Calibration(const char *fileName);
calibration_params_t *Load_Ov13858_Calibration(const char *fileName);
calibration_params_t *Load_Ov13855_Calibration(const char *fileName);
calibration_params_t *Load_Ov13850_Calibration(const char *fileName);

// Test only: clears every load-once flag and gives every table its built-in content again.
void Tune_Loader_Test_Reset(void);
