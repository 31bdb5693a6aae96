// The patterned calibration set as tunegen printed it, compiled as the initialiser of a static record.
#include "calibration_params.h"

extern const calibration_params_t g_patternCalibrationFromHeader;
const calibration_params_t g_patternCalibrationFromHeader = {
#include "pattern_calibration_header.h"
};
