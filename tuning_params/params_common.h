#pragma once
// Pieces shared by the tuning and calibration parameter sets: the version quadruple, the region of
// interest and the dynamic table. Both sets are plain records of unsigned scalars and 32-bit words
// in natural alignment; their byte layout is the format of the built-in tables and of the generated
// header text, so every size and key offset is pinned with static_assert.
#include <type_traits>

#include "os_types.h"

// Set kinds taken by every whole-set entry point.
enum : u32 {
    PARAMS_KIND_TUNING = 0,       // tune_params_t
    PARAMS_KIND_CALIBRATION = 1,  // calibration_params_t
};

typedef struct {
    u32 major;
    u32 minor;
    u32 debug;
    u32 check;  // byte size of the record the version heads
} version_t;

typedef struct {
    u32 left;
    u32 top;
    u32 width;
    u32 height;
} roi_t;

static_assert(sizeof(version_t) == 16 && sizeof(roi_t) == 16);

#define DYNAMIC_TABLE_ROWS 15

// A table of parameters that vary with a region value (gain, lux index, ratio, index). Nested exactly
// so, because the generated header prints it as {validSize, {{region, {params}}, ...}}.
// W is the word type of the parameters: s32 for the compact tables (some hold negative values),
// u32 for the expanded look-up tables, whose generated text prints values unsigned.
template <u32 P, typename W = s32>
struct dynamic_table_t {
    static_assert(P > 0 && sizeof(W) == 4);
    static constexpr u32 paramCount = P;
    typedef W word_t;

    u32 validSize;  // rows in use, counted from the first
    struct {
        u32 region;
        W params[P];
    } rows[DYNAMIC_TABLE_ROWS];
};

// The expanded tables (look-up curves without column names).
template <u32 P>
using dynamic_lut_t = dynamic_table_t<P, u32>;

// Byte size of a table with P parameters: a count word and 15 rows of region + P words.
constexpr u32 Dynamic_Table_Size(u32 P) { return 4 + DYNAMIC_TABLE_ROWS * 4 * (P + 1); }

template <typename T>
struct is_dynamic_table : std::false_type {};
template <u32 P, typename W>
struct is_dynamic_table<dynamic_table_t<P, W>> : std::true_type {};
