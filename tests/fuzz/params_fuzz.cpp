// Fuzz target: the tuning or the calibration reader (FUZZ_PARAMS_KIND) on arbitrary text, and
// tunegen's conversion of what it accepts: header text and JSON. The JSON written must read back
// and write the same text again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "os_utils.h"
#include "params_desc.h"
#include "params_header.h"
#include "params_json.h"

#ifndef FUZZ_PARAMS_KIND
#error "FUZZ_PARAMS_KIND names the set: PARAMS_KIND_TUNING or PARAMS_KIND_CALIBRATION"
#endif

namespace {

std::string Write(void *set)
{
    cJSON *root = nullptr;
    std::string out;
    if (Params_To_Json(set, FUZZ_PARAMS_KIND, &root) == RET_OK && root != nullptr) {
        char *text = Json_Print(root);
        if (text != nullptr) out = text;
        Json_Free_Text(&text);
    }
    Json_Delete(&root);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string text(reinterpret_cast<const char *>(data), size);
    const size_t setSize = Params_Get_Desc(FUZZ_PARAMS_KIND)->size;
    void *set = calloc(1, setSize);
    void *again = calloc(1, setSize);
    if (set == nullptr || again == nullptr) abort();
    Json_Test_Reset_Error_State();
    if (Json_Str_To_Params(text.c_str(), FUZZ_PARAMS_KIND, set) == RET_OK) {
        Print_Struct(set, FUZZ_PARAMS_KIND, "/dev/null");
        const std::string first = Write(set);
        if (first.empty()) abort();
        Json_Test_Reset_Error_State();
        if (Json_Str_To_Params(first.c_str(), FUZZ_PARAMS_KIND, again) != RET_OK) abort();
        if (Write(again) != first) abort();
    }
    Json_Test_Reset_Error_State();
    free(set);
    free(again);
    return 0;
}
