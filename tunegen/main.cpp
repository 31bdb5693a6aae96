// tunegen: converts one tuning and one calibration JSON file into C header text and normalised JSON,
// in the working directory: "tune_header.h", "tuning.json", "calibration_header.h",
// "calibration.json". The exit status is 0 when both sets were read and all four files written,
// else 1 (the build, which runs it for the built-in tables, then stops).
#include <cstdio>

#include "os_utils.h"
#include "params_header.h"
#include "params_json.h"

// Defaults: the imx327 pair in the source tree this program was built from.
#ifndef TUNEGEN_DEFAULT_DIR
#error "TUNEGEN_DEFAULT_DIR must name the folder of the default tuning and calibration files"
#endif
static const char *const s_defaultTuningFile = TUNEGEN_DEFAULT_DIR "/327_nor.tun";
static const char *const s_defaultCalibrationFile = TUNEGEN_DEFAULT_DIR "/327.cal";

typedef struct {
    u32 kind;
    const char *name;        // "tuning" or "calibration"
    const char *headerFile;
    const char *jsonFile;
} tunegen_output_t;

static const tunegen_output_t s_outputs[] = {
    {PARAMS_KIND_TUNING, "tuning", "tune_header.h", "tuning.json"},
    {PARAMS_KIND_CALIBRATION, "calibration", "calibration_header.h", "calibration.json"},
};

// Reads one set and writes its header and JSON; a failure affects only this set's outputs. False
// when the input was refused or an output could not be written.
static bool Tunegen_Convert(const char *path, const tunegen_output_t &out)
{
    // The sets (82 KB and 271 KB) live off the stack.
    void *set = Mem_OS_Malloc(Params_Get_Desc(out.kind)->size);
    if (set == nullptr) {
        printf("Parse %s failed \n", path);
        return false;
    }
    bool ok = true;
    // Only 0 is success: a missing file (RET_NOTHING_TO_DO) is a failed read here.
    if (Json_To_Params_From_File(path, out.kind, set) != RET_OK) {
        printf("Parse %s failed \n", path);
        ok = false;
    } else {
        printf("Parse %s success \n", path);
        // A header that cannot be opened went to standard output; one cut short is no header.
        if (Print_Struct(set, out.kind, out.headerFile) != RET_OK) {
            printf("Write %s failed \n", out.headerFile);
            ok = false;
        }
        if (Params_To_Json_File(out.jsonFile, out.kind, set) == RET_OK) {
            printf("Parse %s params success, json saved to %s \n", out.name, out.jsonFile);
        } else {
            printf("Write %s failed \n", out.jsonFile);
            ok = false;
        }
    }
    Mem_OS_Free(&set);
    return ok;
}

int main(int argc, char **argv)
{
    const char *tuningFile = argc > 1 ? argv[1] : s_defaultTuningFile;
    const char *calibrationFile = argc > 2 ? argv[2] : s_defaultCalibrationFile;
    // Both sets are tried whatever happens to the first; the status says whether both went through.
    const bool tuningOk = Tunegen_Convert(tuningFile, s_outputs[0]);
    const bool calibrationOk = Tunegen_Convert(calibrationFile, s_outputs[1]);
    return tuningOk && calibrationOk ? 0 : 1;
}
