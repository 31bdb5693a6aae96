#pragma once
// Pieces the exposure fills share: the staging of a fill's writes, the append into the caller's
// list with its room checked, and the gain tables of the dummy and the ov13858/ov13855.
#include <array>

#include "sensor_driver.h"

// A fill stages its writes here first, so a list without room for all of them gets none.
struct exp_reg_batch_t {
    u32 cnt = 0;
    reg_setting_t regs[REG_LIST_MAX_ENTRIES] = {};

    void Add(u32 addr, u32 val)
    {
        if (cnt < REG_LIST_MAX_ENTRIES) {
            regs[cnt].regAddr = addr;
            regs[cnt].regVal = val;
        }
        ++cnt;
    }
};

// True (after logging the common message) when the state, the list or its entry array is missing.
bool Sensor_Exp_Input_Is_Null(const sensor_exp_state_t *state, const reg_list_t *list);

// Appends the staged writes at the list's current count (addresses and values only; the delay
// words keep what the list holds) and sets its widths. A list without room for every write is
// refused with -22 and left untouched.
s32 Sensor_Exp_Append(reg_list_t *list, const exp_reg_batch_t &batch, u32 dataWidth, u32 addrWidth);

// Logs the common refusal of an HDR mode a fill does not handle.
void Sensor_Exp_Unsupported_Hdr_Mode(u32 hdrMode);

// ---- Dummy sensor gain table: entry k = round(1024 x 10^(0.3 k / 20)), steps of 0.3 dB. ----

constexpr u32 DUMMY_GAIN_TABLE_SIZE = 256;

namespace sensor_gain_detail {
// exp() evaluated at compile time; long double keeps every table entry exact after rounding.
constexpr long double Const_Exp(long double x)
{
    int halvings = 0;
    while (x > 0.25L) {
        x /= 2;
        ++halvings;
    }
    long double term = 1.0L;
    long double sum = 1.0L;
    for (int n = 1; n < 40; ++n) {
        term *= x / n;
        sum += term;
    }
    while (halvings-- > 0) {
        sum *= sum;
    }
    return sum;
}

constexpr std::array<u32, DUMMY_GAIN_TABLE_SIZE> Make_Dummy_Gain_Table()
{
    constexpr long double kLn10 = 2.302585092994045684017991454684364208L;
    std::array<u32, DUMMY_GAIN_TABLE_SIZE> table{};
    for (u32 k = 0; k < DUMMY_GAIN_TABLE_SIZE; ++k) {
        const long double v = 1024.0L * Const_Exp(kLn10 * 0.3L * k / 20.0L);
        table[k] = static_cast<u32>(v + 0.5L);
    }
    return table;
}
}  // namespace sensor_gain_detail

inline constexpr std::array<u32, DUMMY_GAIN_TABLE_SIZE> DUMMY_Reg_Gain_Table = sensor_gain_detail::Make_Dummy_Gain_Table();
static_assert(DUMMY_Reg_Gain_Table[0] == 1024 && DUMMY_Reg_Gain_Table[255] == 6843842);

// Quantises a gain with the dummy table: index written to the gain register, *gain = its entry.
u32 Dummy_Gain_To_Index(u32 *gain);

// ---- ov13858 / ov13855 analog gain rows: gain / 8 = coarse x 256 + fine. ----

typedef struct {
    u8 coarse;
    u8 fine;
    u32 gain;  // Q10
} sensor_gain_row_t;

constexpr u32 OV1385X_GAIN_ROW_NUM = 56;

namespace sensor_gain_detail {
// 1024 to 4096 by 128 (rows 0-24), to 8192 by 256 (rows 24-40), to 15872 by 512 (rows 40-55).
constexpr std::array<sensor_gain_row_t, OV1385X_GAIN_ROW_NUM> Make_Ov1385x_Gain_Table()
{
    std::array<sensor_gain_row_t, OV1385X_GAIN_ROW_NUM> rows{};
    for (u32 k = 0; k < OV1385X_GAIN_ROW_NUM; ++k) {
        const u32 gain = k <= 24 ? 1024 + 128 * k : k <= 40 ? 4096 + 256 * (k - 24) : 8192 + 512 * (k - 40);
        rows[k] = {static_cast<u8>((gain / 8) >> 8), static_cast<u8>((gain / 8) & 0xFF), gain};
    }
    return rows;
}
}  // namespace sensor_gain_detail

extern const std::array<sensor_gain_row_t, OV1385X_GAIN_ROW_NUM> lookupTable;           // ov13858
extern const std::array<sensor_gain_row_t, OV1385X_GAIN_ROW_NUM> ov13855_lookupTable;   // ov13855

// Row of a gain in a 56-row table: the sensor's own search, including its row-below answer for
// some gains equal to a row.
u32 Ov1385x_Gain_Row(const std::array<sensor_gain_row_t, OV1385X_GAIN_ROW_NUM> &table, u32 gain);

// The frame length and the long exposure's lines (in 1/16 lines from bit 4) of the 13 MP
// OmniVision sensors (ov13850, ov13855, ov13858).
void Ov13_Stage_Frame_Lines(exp_reg_batch_t &batch, u32 vts, u32 lines);

// The exposure fill of the ov1385x sensors, which differ only in their gain table: normal mode
// only; frame length, lines and the gain row are written, and the row's gain is reported back.
s32 Ov1385x_Fill_Exposure_Reg(const std::array<sensor_gain_row_t, OV1385X_GAIN_ROW_NUM> &table,
                              sensor_exp_state_t *state, reg_list_t *list);
