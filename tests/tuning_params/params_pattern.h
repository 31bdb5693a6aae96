#pragma once
// Test data for the parameter sets, generated in the tests instead of checked-in files.
#include <cjson/cJSON.h>

#include <functional>
#include <string>

#include "os_types.h"

// Fills a zeroed record of the kind (padding stays zero, so records compare with memcmp) with a
// pattern that survives a JSON round trip: scalars distinct within their width and below 2^31;
// array and parameter words spread over all 32 bits (negatives, values >= 2^31); every table a
// validSize from 0 to 15 in turn, rows beyond it zero; regions below 2^31; every row-counted matrix
// PARAMS_PATTERN_VALID_ROWS rows with the rows (and RGB-IR position values) beyond them zero; the
// tuning check words already the sizes. The same seed gives the same record.
#define PARAMS_PATTERN_VALID_ROWS 3
void Params_Pattern_Fill(u32 kind, void *record, u32 seed);

// The JSON text the writer makes of a record (the record's tuning check words are set).
std::string Params_Pattern_Json(u32 kind, void *record);

// Parses text with cJSON directly (the layer's error state is left alone), lets mutate change the
// tree and returns the formatted text.
std::string Params_Mutate_Json(const std::string &text, const std::function<void(cJSON *root)> &mutate);
// The item at a path of member keys separated by '/', e.g. "sw3aParams/ae/aeRoi"; nullptr if absent.
cJSON *Params_Json_At(cJSON *root, const std::string &path);

// Writes text to a file in the working directory; false on failure.
bool Params_Write_Text_File(const std::string &path, const std::string &text);
std::string Params_Read_Text_File(const std::string &path);

// Captures what the process writes to standard output (printf included) while alive.
class Stdout_Capture {
public:
    Stdout_Capture();
    ~Stdout_Capture();
    Stdout_Capture(const Stdout_Capture &) = delete;
    Stdout_Capture &operator=(const Stdout_Capture &) = delete;
    // Stops capturing and returns the text.
    std::string Stop();

private:
    int m_saved = -1;
    int m_file = -1;
};
