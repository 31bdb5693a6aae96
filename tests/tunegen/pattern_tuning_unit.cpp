// The patterned tuning set as tunegen printed it, compiled as the initialiser of a static record
// (its own unit: every tunegen tuning header carries the same include guard).
#include "tune_params.h"

extern const tune_params_t g_patternTuningFromHeader;
const tune_params_t g_patternTuningFromHeader = {
#include "pattern_tuning_header.h"
};
