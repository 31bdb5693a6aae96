/*
 * Common steps for turning an exposure state into register writes, with the gain lookups behind
 * them. A fill checks its pointers and HDR mode, stages its writes in a local batch and appends
 * the batch to the caller's list in one go, so a refusal leaves the list unchanged. Only then does
 * it write the quantised gain back to the state. The list must arrive with a valid regCnt, since
 * new entries go after the existing ones.
 */
#include "sensor_exp_fill.h"

#include <algorithm>

#include "log.h"

bool Sensor_Exp_Input_Is_Null(const sensor_exp_state_t *state, const reg_list_t *list)
{
    if (state == nullptr || list == nullptr || list->regs == nullptr) {
        LOG_ERR(LOG_SENSOR, "Input param is NULL ! ");
        return true;
    }
    return false;
}

// regCnt is tested before the subtraction so the unsigned result cannot wrap. A batch that ran out
// of room still counts its dropped writes, so its cnt exceeds 64 and it is refused here.
s32 Sensor_Exp_Append(reg_list_t *list, const exp_reg_batch_t &batch, u32 dataWidth, u32 addrWidth)
{
    // A list that was not emptied must not be written past its allocation.
    if (list->regCnt > REG_LIST_MAX_ENTRIES || batch.cnt > REG_LIST_MAX_ENTRIES - list->regCnt) {
        LOG_ERR(LOG_SENSOR, "Exposure register list full (%u + %u > %u), nothing appended", list->regCnt, batch.cnt,
                REG_LIST_MAX_ENTRIES);
        return RET_BAD_VALUE;
    }
    list->dataWidth = dataWidth;
    list->addrWidth = addrWidth;
    for (u32 i = 0; i < batch.cnt; ++i) {
        list->regs[list->regCnt + i].regAddr = batch.regs[i].regAddr;
        list->regs[list->regCnt + i].regVal = batch.regs[i].regVal;
    }
    list->regCnt += batch.cnt;
    return RET_OK;
}

void Sensor_Exp_Unsupported_Hdr_Mode(u32 hdrMode)
{
    LOG_ERR(LOG_SENSOR, "Sensor driver don't support this hdr mode %d now", (s32)hdrMode);
}

u32 Dummy_Gain_To_Index(u32 *gain)
{
    u32 index;
    if (*gain <= DUMMY_Reg_Gain_Table[0]) {
        index = 0;
    } else if (*gain > DUMMY_Reg_Gain_Table[DUMMY_GAIN_TABLE_SIZE - 1] - 1) {
        index = DUMMY_GAIN_TABLE_SIZE - 1;
    } else {
        // Largest entry not above the gain.
        const auto it = std::upper_bound(DUMMY_Reg_Gain_Table.begin(), DUMMY_Reg_Gain_Table.end(), *gain);
        // Gains up to 1024 were handled above, so the iterator lies past the first entry and the
        // subtraction cannot wrap. A gain of 1080 falls between 1060 and 1097 and gives index 1.
        index = static_cast<u32>(it - DUMMY_Reg_Gain_Table.begin()) - 1;
    }
    *gain = DUMMY_Reg_Gain_Table[index];
    return index;
}

const std::array<sensor_gain_row_t, OV1385X_GAIN_ROW_NUM> lookupTable = sensor_gain_detail::Make_Ov1385x_Gain_Table();
const std::array<sensor_gain_row_t, OV1385X_GAIN_ROW_NUM> ov13855_lookupTable =
    sensor_gain_detail::Make_Ov1385x_Gain_Table();

u32 Ov1385x_Gain_Row(const std::array<sensor_gain_row_t, OV1385X_GAIN_ROW_NUM> &table, u32 gain)
{
    constexpr u32 last = OV1385X_GAIN_ROW_NUM - 1;
    if (gain <= table[0].gain) {
        return 0;
    }
    if (gain >= table[last].gain) {
        return last;
    }
    u32 lo = 0;
    u32 hi = last;
    while (lo <= hi) {
        const u32 mid = lo + (hi - lo) / 2;
        // Also keeps table[mid - 1] from being read before row 0. A gain of 1100 passes mids 27,
        // 13, 6 and 2 and ends here with row 0.
        if (mid - 1 >= hi) {  // unsigned: only mid == 0 gets here
            return mid;
        }
        if (gain < table[mid - 1].gain) {
            hi = mid - 1;
        } else if (table[mid].gain >= gain) {
            // The gain lies between rows mid - 1 and mid, and equality with mid also gives the
            // lower row: 4864 is row 27, the first mid, yet row 26 with 4608 is returned.
            return mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    return std::min(lo, last);  // not reached for a gain inside the table
}

void Ov13_Stage_Frame_Lines(exp_reg_batch_t &batch, u32 vts, u32 lines)
{
    // Seven bits here and eight below hold frame lengths up to 32767 lines; higher bits are
    // dropped.
    batch.Add(0x380E, (vts >> 8) & 0x7F);
    batch.Add(0x380F, vts & 0xFF);
    batch.Add(0x3500, (lines >> 12) & 0xF);
    batch.Add(0x3501, (lines >> 4) & 0xFF);
    batch.Add(0x3502, (lines & 0xF) << 4);
}

s32 Ov1385x_Fill_Exposure_Reg(const std::array<sensor_gain_row_t, OV1385X_GAIN_ROW_NUM> &table,
                              sensor_exp_state_t *state, reg_list_t *list)
{
    if (Sensor_Exp_Input_Is_Null(state, list)) {
        return RET_BAD_VALUE;
    }
    if (state->modeHdrMode != SENSOR_HDR_MODE_NORMAL) {
        Sensor_Exp_Unsupported_Hdr_Mode(state->modeHdrMode);
        return RET_OK;
    }
    const u32 vts = state->frameLength;
    const u32 lines = state->lineCnt[SENSOR_EXP_IDX_LONG];
    exp_reg_batch_t batch;
    Ov13_Stage_Frame_Lines(batch, vts, lines);
    const u32 row = Ov1385x_Gain_Row(table, state->sensorGain[SENSOR_EXP_IDX_LONG]);
    // A gain of 1500 picks row 3 with gain 1408; 1408 / 8 is 176, so coarse is 0 and fine is 0xB0.
    batch.Add(0x3508, table[row].coarse);
    batch.Add(0x3509, table[row].fine);
    const s32 res = Sensor_Exp_Append(list, batch, 1, 2);
    if (res != RET_OK) {
        return res;
    }
    state->sensorGain[SENSOR_EXP_IDX_LONG] = table[row].gain;
    LOG_DBG(LOG_SENSOR, "Sensor exposure lines %d, lookupSel %d, analogGain %d", (s32)lines, (s32)row,
            (s32)table[row].gain);
    return RET_OK;
}
