#pragma once
// Fixed-width integer names and status codes used by every layer.
#include <cstddef>
#include <cstdint>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef unsigned long u64;  // LP64: matches the "%lx"/"%lu" formats of the log texts
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef long s64;

static_assert(sizeof(u64) == 8 && sizeof(s64) == 8, "LP64 target expected");

// Status codes: 0 success, negative errno values for failures.
enum : s32 {
    RET_OK = 0,
    RET_BAD_VALUE = -22,
    RET_NO_MEMORY = -12,
    RET_NO_DEVICE = -19,
    RET_FAILED = -38,
    RET_BUSY = -16,
    RET_TIMED_OUT = -110,
};

// Soft statuses: negative as s32, so "ret < 0" is the wrong success test; use Ret_Is_Ok.
constexpr s32 RET_MISSING_PARAMS = static_cast<s32>(0x80000008u);
constexpr s32 RET_NOTHING_TO_DO = static_cast<s32>(0x80000009u);

// Success where the caller counts "nothing to do" as success (most callers do).
constexpr bool Ret_Is_Ok(s32 status) { return status == RET_OK || status == RET_NOTHING_TO_DO; }

// Folds RET_NOTHING_TO_DO into 0 so results can be OR-ed without corrupting an errno.
constexpr s32 Ret_Normalise(s32 status) { return status == RET_NOTHING_TO_DO ? RET_OK : status; }
